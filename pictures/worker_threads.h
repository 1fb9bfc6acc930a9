// Starting and joining the engine's worker threads: the Windows thread calls on
// Windows, standard threads elsewhere. Used by RunRows on the host thread only.
#pragma once

#include <cstdint>

#include "pictures/job.h"

namespace pictures {

// The machine's processor count (at least 1).
int32_t SystemProcessorCount();

// Up to kMaxWorkers threads of one RunRows call. Nothing here throws: without
// memory or threads, Start answers false and the caller runs the band itself.
class WorkerGroup {
 public:
  static constexpr int kMaxWorkers = 8;

  WorkerGroup() noexcept;
  ~WorkerGroup() noexcept;  // joins and closes whatever is still open
  WorkerGroup(const WorkerGroup&) = delete;
  WorkerGroup& operator=(const WorkerGroup&) = delete;

  // Starts worker(range) at once; false when the thread cannot be started (or
  // the group is full). range must stay alive until Close.
  bool Start(RowWorker worker, RowRange* range) noexcept;
  int Count() const { return count_; }
  // Waits up to timeoutMs for every started thread; true when all have ended.
  bool WaitAll(uint32_t timeoutMs) noexcept;
  // Joins and releases every thread.
  void Close() noexcept;

 private:
  struct State;
  State* state_;
  int count_ = 0;
};

}  // namespace pictures
