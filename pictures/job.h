// The job every row worker runs on: the head that the engine's RunRows reads
// (size, the one row counter, thread hint and progress handler), the band a
// worker gets, and the worker's signature. Each library's job embeds JobHead as
// its first member and adds its own fields after it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "hostbind/records.h"

#if defined(_WIN32)
// The Windows thread start convention (WINAPI).
#define PICTURES_THREAD_CALL __stdcall
#else
#define PICTURES_THREAD_CALL
#endif

namespace pictures {

using hostbind::Ref;

// What RunRows reads of a job. rows counts the job's work items (rows of a
// picture, or columns for a vertical pass); width is the job's own measure.
struct JobHead {
  int32_t width;
  int32_t rows;         // items 0 ... rows - 1 are processed
  int32_t rowsDone;     // raised by the workers (CountRowDone, ItemCount) only
  int32_t hint;         // copy of MultiprocessingHint
  Ref progressHandler;  // copy of ProgressHandler, or nil
};
static_assert(sizeof(void*) != 4 || sizeof(JobHead) == 20);
static_assert(sizeof(void*) != 4 || offsetof(JobHead, progressHandler) == 16);

// The items one worker processes: first ... end - 1. Alive until RunRows has
// joined its workers.
struct RowRange {
  int32_t first;
  int32_t end;
  JobHead* job;
};

// The whole job a range belongs to; Job embeds JobHead first.
template <typename Job>
Job& JobOf(const RowRange& range) {
  static_assert(offsetof(Job, head) == 0);
  return *reinterpret_cast<Job*>(range.job);
}

// A row worker, with the platform's thread start signature; its argument is a
// RowRange*. Many run at once on disjoint bands of one job: a worker reads the
// job and its inputs, writes only the outputs of its own band, counts its
// finished items (CountRowDone, or an ItemCount), never calls the host, and
// returns 0.
using RowWorker = uint32_t(PICTURES_THREAD_CALL*)(void* range);

// One finished item; the only write several workers make to shared memory.
inline void CountRowDone(JobHead& job) {
  __atomic_fetch_add(&job.rowsDone, 1, __ATOMIC_RELAXED);
}

// Items that a worker counts with one raise of the counter: about 64 KiB of
// their bytes, at least one. A locked add waits for every store before it, so
// one per row of a small picture cost a third of the whole call.
inline int32_t ItemsPerCount(int64_t itemBytes) {
  constexpr int64_t kBatchBytes = 64 * 1024;
  return static_cast<int32_t>(kBatchBytes / std::clamp<int64_t>(itemBytes, 1, kBatchBytes));
}

// A worker's finished items, raised into the job's counter once per batch of
// ItemsPerCount(itemBytes) and for the rest when it goes out of scope as the
// worker returns, so the counter is exact whenever a band is done.
class ItemCount {
 public:
  ItemCount(JobHead& job, int64_t itemBytes) : job_(job), batch_(ItemsPerCount(itemBytes)) {}
  ItemCount(const ItemCount&) = delete;
  ItemCount& operator=(const ItemCount&) = delete;
  ~ItemCount() { Raise(); }

  int32_t batch() const { return batch_; }
  void Done(int32_t items = 1) {
    pending_ += items;
    if (pending_ >= batch_) Raise();
  }

 private:
  void Raise() {
    if (pending_ > 0) __atomic_fetch_add(&job_.rowsDone, pending_, __ATOMIC_RELAXED);
    pending_ = 0;
  }

  JobHead& job_;
  const int32_t batch_;
  int32_t pending_ = 0;
};
// Calls run(first, rows) over a worker's band and counts the rows: where they
// lie end to end in memory (as 32-bit rows do) a batch of rows that the count
// raises at once, so that a pointwise kernel can take them as one long row and a
// small picture is one call; otherwise one row at a time.
template <typename Run>
void ForEachBatch(const RowRange& range, int64_t rowBytes, bool endToEnd, Run run) {
  ItemCount count(*range.job, rowBytes);
  for (int32_t row = range.first; row < range.end;) {
    const int32_t rows = endToEnd ? std::min(count.batch(), range.end - row) : 1;
    run(row, rows);
    count.Done(rows);
    row += rows;
  }
}

inline int32_t RowsDone(const JobHead& job) {
  return __atomic_load_n(&job.rowsDone, __ATOMIC_RELAXED);
}

}  // namespace pictures
