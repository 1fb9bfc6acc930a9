/*
 * Runs row workers on Windows threads, keeping their handles in the first count_ slots of the
 * state. WaitAll and Close wait on all of those handles in one call, and Close waits without a
 * limit before closing them, so no band is still in use afterwards.
 */
#include <windows.h>

#include <new>

#include "pictures/worker_threads.h"

namespace pictures {

struct WorkerGroup::State {
  HANDLE handles[kMaxWorkers];
};

int32_t SystemProcessorCount() {
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  return info.dwNumberOfProcessors < 1 ? 1 : static_cast<int32_t>(info.dwNumberOfProcessors);
}

WorkerGroup::WorkerGroup() noexcept : state_(new (std::nothrow) State{}) {}

WorkerGroup::~WorkerGroup() noexcept {
  Close();
  delete state_;
}

bool WorkerGroup::Start(RowWorker worker, RowRange* range) noexcept {
  if (state_ == nullptr || count_ == kMaxWorkers) return false;
  // RowWorker has the thread start signature: a 32-bit result, WINAPI.
  HANDLE thread =
      CreateThread(nullptr, 0, reinterpret_cast<LPTHREAD_START_ROUTINE>(worker), range, 0, nullptr);
  if (thread == nullptr) return false;
  // Stored only after creation succeeded, so the slots below count_ hold no null handle.
  state_->handles[count_++] = thread;
  return true;
}

bool WorkerGroup::WaitAll(uint32_t timeoutMs) noexcept {
  // WaitForMultipleObjects does not accept a count of zero, and state_ may be null when nothing
  // was started.
  if (count_ == 0) return true;
  return WaitForMultipleObjects(static_cast<DWORD>(count_), state_->handles, TRUE, timeoutMs) !=
         WAIT_TIMEOUT;
}

void WorkerGroup::Close() noexcept {
  if (count_ == 0) return;
  WaitForMultipleObjects(static_cast<DWORD>(count_), state_->handles, TRUE, INFINITE);
  for (int i = 0; i < count_; ++i) CloseHandle(state_->handles[i]);
  count_ = 0;
}

}  // namespace pictures
