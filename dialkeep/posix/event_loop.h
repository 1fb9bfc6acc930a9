// The Linux program's message loop: timers and signals, all handled on the main thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>

namespace dialkeep::posix {

class EventLoop {
 public:
  using Clock = std::chrono::steady_clock;
  using Task = std::function<void()>;

  // One loop per process: it owns the process's signal pipe.
  EventLoop();
  ~EventLoop();
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;

  // Runs task once after delay. Tasks due at the same time run in the order posted.
  uint64_t After(Clock::duration delay, Task task);
  // Runs task every interval, the first time one interval from now.
  uint64_t Every(Clock::duration interval, Task task);
  // Forgets a task; an unknown or finished id is ignored. A task may cancel itself.
  void Cancel(uint64_t id);

  // Delivers the given signals to handler on the loop instead of their default action.
  void OnSignals(std::initializer_list<int> signals, std::function<void(int)> handler);

  // Ends Run() once the task or signal being handled is done; nothing further runs.
  void Quit() { quit_ = true; }
  bool Quitting() const { return quit_; }

  // Runs until Quit(); returns at once if Quit() came first.
  void Run();

 private:
  struct Timer {
    Clock::time_point due;
    uint64_t order;
    Clock::duration interval;  // zero for a task that runs once
    Task task;
  };

  uint64_t Add(Clock::duration delay, Clock::duration interval, Task task);
  void RunSignals();
  // Runs the first timer that is due; false when none is.
  bool RunDueTimer();

  std::map<uint64_t, Timer> timers_;
  uint64_t nextId_ = 1;
  uint64_t nextOrder_ = 1;
  bool quit_ = false;
  std::function<void(int)> signalHandler_;
};

}  // namespace dialkeep::posix
