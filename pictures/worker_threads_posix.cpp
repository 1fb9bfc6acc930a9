/*
 * Runs row workers on standard threads and lets the starter wait for them with a time limit. A
 * std::thread has no timed join, so a running count under a mutex serves instead: Start raises it,
 * each thread lowers it when its worker returns, and WaitAll sleeps until it reaches zero. Close
 * still joins each thread, and must do so before the state is deleted, since the threads use it to
 * the end.
 */
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <thread>

#include "pictures/worker_threads.h"

namespace pictures {

struct WorkerGroup::State {
  std::mutex mutex;
  std::condition_variable ended;
  int running = 0;
  std::thread threads[kMaxWorkers];
};

int32_t SystemProcessorCount() {
  const unsigned count = std::thread::hardware_concurrency();
  // hardware_concurrency answers 0 when the count is not known.
  return count < 1 ? 1 : static_cast<int32_t>(count);
}

WorkerGroup::WorkerGroup() noexcept : state_(new (std::nothrow) State) {}

WorkerGroup::~WorkerGroup() noexcept {
  Close();
  delete state_;
}

bool WorkerGroup::Start(RowWorker worker, RowRange* range) noexcept {
  if (state_ == nullptr || count_ == kMaxWorkers) return false;
  State* state = state_;
  {
    std::lock_guard<std::mutex> lock(state->mutex);
    // Raised before the thread exists, so a worker that finishes at once cannot lower the count
    // first; the catch block takes it back.
    ++state->running;
  }
  try {
    state->threads[count_] = std::thread([state, worker, range] {
      worker(range);
      std::lock_guard<std::mutex> lock(state->mutex);
      --state->running;
      state->ended.notify_all();
    });
  } catch (...) {  // no thread, or no memory for one
    std::lock_guard<std::mutex> lock(state->mutex);
    --state->running;
    return false;
  }
  ++count_;
  return true;
}

bool WorkerGroup::WaitAll(uint32_t timeoutMs) noexcept {
  // Also covers a null state_, because count_ rises only when there is a state.
  if (count_ == 0) return true;
  std::unique_lock<std::mutex> lock(state_->mutex);
  return state_->ended.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                [this] { return state_->running == 0; });
}

void WorkerGroup::Close() noexcept {
  for (int i = 0; i < count_; ++i)
    if (state_->threads[i].joinable()) state_->threads[i].join();
  count_ = 0;
}

}  // namespace pictures
