/*
 * Runs timers and signal handlers one at a time on the thread that calls Run. A signal only puts
 * its number into a pipe, which wakes poll; the loop then reads the pipe and calls the stored
 * handler in ordinary context. Each turn handles signals first, then timers until none is due. The
 * quit flag is tested between callbacks, so one already running is finished.
 */
#include "dialkeep/posix/event_loop.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>

namespace dialkeep::posix {
namespace {

// The self-pipe: a signal handler may only write a byte, the loop reads it.
int g_signalPipe[2] = {-1, -1};

extern "C" void OnSignal(int signal) {
  // write may change errno, which the interrupted code could be about to read.
  const int saved = errno;
  const unsigned char byte = static_cast<unsigned char>(signal);
  [[maybe_unused]] ssize_t written = write(g_signalPipe[1], &byte, 1);
  errno = saved;
}

}  // namespace

EventLoop::EventLoop() {
  // Non-blocking at both ends: a full pipe cannot hang the signal handler, and the draining read
  // ends once the pipe is empty.
  if (pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    throw std::runtime_error("cannot create the signal pipe");
  }
}

EventLoop::~EventLoop() {
  close(g_signalPipe[0]);
  close(g_signalPipe[1]);
  g_signalPipe[0] = g_signalPipe[1] = -1;
}

uint64_t EventLoop::Add(Clock::duration delay, Clock::duration interval, Task task) {
  // Ids count up and are not reused, so cancelling a finished task cannot hit a later one.
  const uint64_t id = nextId_++;
  timers_.emplace(id, Timer{Clock::now() + delay, nextOrder_++, interval, std::move(task)});
  return id;
}

uint64_t EventLoop::After(Clock::duration delay, Task task) {
  return Add(delay, Clock::duration::zero(), std::move(task));
}

uint64_t EventLoop::Every(Clock::duration interval, Task task) {
  return Add(interval, interval, std::move(task));
}

void EventLoop::Cancel(uint64_t id) {
  timers_.erase(id);
}

void EventLoop::OnSignals(std::initializer_list<int> signals, std::function<void(int)> handler) {
  // Stored before the signals are hooked up, so an early one finds its handler. A second call
  // replaces the handler for signals registered before as well.
  signalHandler_ = std::move(handler);
  struct sigaction action = {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  for (int signal : signals) sigaction(signal, &action, nullptr);
}

void EventLoop::RunSignals() {
  unsigned char bytes[64];
  ssize_t count;
  while ((count = read(g_signalPipe[0], bytes, sizeof bytes)) > 0) {
    for (ssize_t i = 0; i < count && !quit_; ++i) {
      if (signalHandler_) signalHandler_(bytes[i]);
    }
  }
}

bool EventLoop::RunDueTimer() {
  auto first = timers_.end();
  // The table is sorted by id, not by due time, hence the full scan.
  for (auto it = timers_.begin(); it != timers_.end(); ++it) {
    if (first == timers_.end() || it->second.due < first->second.due ||
        (it->second.due == first->second.due && it->second.order < first->second.order)) {
      first = it;
    }
  }
  if (first == timers_.end() || first->second.due > Clock::now()) return false;
  Timer& timer = first->second;
  Task task;
  if (timer.interval == Clock::duration::zero()) {
    // Taken out and erased before it runs, as the task may itself add or cancel timers.
    task = std::move(timer.task);
    timers_.erase(first);
  } else {
    // Kept in the table while it runs, so that it can cancel itself.
    // A loop held up (a blocking hang-up) catches up by one run, not by many.
    timer.due = std::max(timer.due + timer.interval, Clock::now());
    // A new order number puts it behind tasks already waiting for the same moment.
    timer.order = nextOrder_++;
    // A copy, because a task that cancels itself destroys the one in the table while running.
    task = timer.task;
  }
  task();
  return true;
}

void EventLoop::Run() {
  while (!quit_) {
    int timeoutMs = -1;
    if (!timers_.empty()) {
      auto next = Clock::time_point::max();
      for (const auto& [id, timer] : timers_) next = std::min(next, timer.due);
      // Rounded up: 0.4 ms cut to 0 would make poll return at once, again and again, until the
      // timer is due.
      const auto wait = std::chrono::ceil<std::chrono::milliseconds>(next - Clock::now());
      timeoutMs = static_cast<int>(std::max<int64_t>(0, wait.count()));
    }
    pollfd fd = {g_signalPipe[0], POLLIN, 0};
    const int ready = poll(&fd, 1, timeoutMs);
    // A signal that interrupts poll makes it return -1; its byte stays in the pipe and ends the
    // next poll immediately.
    if (ready > 0) RunSignals();
    while (!quit_ && RunDueTimer()) {
    }
  }
}

}  // namespace dialkeep::posix
