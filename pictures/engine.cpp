#include "pictures/engine.h"

#include <algorithm>

#include "hostbind/host_api.h"
#include "hostbind/refs.h"
#include "pictures/picture_access.h"
#include "pictures/worker_threads.h"

namespace pictures {
namespace {

constexpr const char* kOnProgress = "OnProgress(value as Integer,total as Integer)";
constexpr uint32_t kProgressPollMs = 40;
constexpr int32_t kSingleThreadChunk = 100;
constexpr int32_t kFewestRowsForThreads = 16;
// Jobs of fewer pixels (width x rows) run their bands one after another on the
// calling thread: starting and joining threads costs more than the rows they
// would take over. Measured with brightness in place on 32-bit pictures on a
// quiet 2-core machine, one thread against two: 1024 x 1024 59 against 102 us,
// 1448 x 1448 120 against 142 us, 2048 x 2048 255 against 209 us. Below this
// size a job takes a fraction of a millisecond, far inside the first 40 ms
// progress poll, so its reports are those of a threaded run.
constexpr int64_t kFewestPixelsForThreads = int64_t{1} << 22;
constexpr int32_t kMaxThreads = WorkerGroup::kMaxWorkers;

// Written on first use from host threads.
int32_t gProcessorCount = 0;
int32_t gWorkerStartLimit = -1;

// The run's progress handler, with a reference of the run's own: OnProgress may
// clear "ProgressHandler" (dropping the object's reference) and still be called
// to the end of the run.
class Progress {
 public:
  explicit Progress(Ref handler) : handler_(handler), hold_(hostbind::HoldRef(handler)) {
    if (handler_ != nullptr)
      report_ = reinterpret_cast<hostbind::loaded::OnProgress>(
          REALLoadObjectMethod(handler_, kOnProgress));
  }
  // True when reports reach a handler.
  bool Active() const { return report_ != nullptr; }
  void Report(int32_t value, int32_t total) const {
    if (report_ != nullptr) report_(handler_, value, total);
  }

 private:
  Ref handler_;
  hostbind::OwnedRef hold_;
  hostbind::loaded::OnProgress report_ = nullptr;
};

bool IsEffectDepth(int32_t depth) {
  return depth == 24 || depth == 32;
}

// The job's picture fields for a source and destination of the source's depth.
void FillJob(FilterJob& job, const FilterBase& base, const LockedPicture& source,
             const LockedPicture& destination) {
  const int32_t bpp = source.BytesPerPixel();
  job.head.width = source.Width();
  job.head.rows = source.Height();
  job.head.hint = base.multiprocessingHint;
  job.head.progressHandler = base.progressHandler;
  job.sourcePixels = source.pixels;
  job.sourceRowBytes = static_cast<int32_t>(source.RowBytes());
  job.sourcePadding = job.sourceRowBytes - job.head.width * bpp;
  job.destinationPixels = destination.pixels;
  job.destinationRowBytes = static_cast<int32_t>(destination.RowBytes());
  job.destinationPadding = job.destinationRowBytes - destination.Width() * bpp;
  job.bytesPerPixel = bpp;
  job.maskPixels = nullptr;
}

// Locks and checks the mask, runs the masked worker and unlocks the mask;
// false (nothing run, nothing left locked) when the mask is not accepted.
bool RunMasked(FilterJob& job, RowWorker masked, Ref mask, int32_t autoThreads) {
  // The run's own reference: a progress handler may clear the "Mask" property
  // that the mask came from while the workers read it.
  const hostbind::OwnedRef hold = hostbind::HoldRef(mask);
  PictureDescription description;
  if (!GetPictureDescription(mask, description)) return false;
  LockedPicture locked;
  if (!LockPictureFromDescription(mask, description, locked)) return false;
  const bool accepted = description.width >= job.head.width &&
                        description.height >= job.head.rows && IsEffectDepth(locked.Depth()) &&
                        locked.RowsFit();
  if (accepted) {
    job.maskBytesPerPixel = locked.BytesPerPixel();
    job.maskRowBytes = static_cast<int32_t>(locked.RowBytes());
    job.maskPadding = job.maskRowBytes - job.maskBytesPerPixel * job.head.width;
    job.maskPixels = locked.pixels;
    RunRows(&job.head, masked, autoThreads);
  }
  UnlockPicture(locked);
  return accepted;
}

// Runs the plain or masked worker over a job whose pictures are locked;
// false when the mask was refused.
bool RunJob(FilterBase& base, FilterJob& job, RowWorker plain, RowWorker masked, Ref mask,
            int32_t autoThreads) {
  if (mask == nullptr) {
    RunRows(&job.head, plain, autoThreads);
    return true;
  }
  if (RunMasked(job, masked, mask, autoThreads)) return true;
  base.errorCode = kInvalidMask;
  return false;
}

// Locks a source for an effect: false, with ErrorCode set and nothing locked,
// when its pixels cannot be reached or it is not 24/32-bit.
bool LockSource(FilterBase& base, Ref source, LockedPicture& locked) {
  if (!LockPicture(source, locked)) {
    base.errorCode = kInvalidSourceImage;
    return false;
  }
  if (!IsEffectDepth(locked.Depth()) || !locked.RowsFit()) {
    UnlockPicture(locked);
    base.errorCode = kInvalidSourceImage;
    return false;
  }
  return true;
}

}  // namespace

int32_t ProcessorCount() {
  if (gProcessorCount == 0) gProcessorCount = SystemProcessorCount();
  return gProcessorCount;
}

int32_t ThreadCount(int32_t rows, int32_t hint, int32_t autoThreads, int32_t processors) {
  if (rows < kFewestRowsForThreads) return 1;
  int32_t threads;
  if (hint < 0)
    threads = std::min(processors, kMaxThreads);
  else if (hint == 0)
    threads = std::min(autoThreads, processors);
  else
    threads = std::min(hint, kMaxThreads);
  return std::clamp(threads, 1, kMaxThreads);
}

RowRange Band(int32_t k, int32_t threads, int32_t rows, JobHead* job) {
  const int32_t band = rows / threads;
  const int32_t first = k * band;
  const int32_t end = k == threads - 1 ? rows : first + band;
  return {first, end, job};
}

void SetWorkerStartLimitForTesting(int32_t limit) {
  gWorkerStartLimit = limit;
}

int32_t RunRows(JobHead* job, RowWorker worker, int32_t autoThreads) noexcept {
  if (job == nullptr || worker == nullptr) return 0;
  __atomic_store_n(&job->rowsDone, 0, __ATOMIC_RELAXED);
  const Progress progress(job->progressHandler);
  const int32_t rows = job->rows;
  const int32_t threads = ThreadCount(rows, job->hint, autoThreads, ProcessorCount());

  if (threads > 1) {
    RowRange ranges[kMaxThreads];
    for (int32_t k = 0; k < threads; ++k) ranges[k] = Band(k, threads, rows, job);
    // A small job: the bands in turn here, reported as a threaded run that ends
    // before its first poll.
    if (int64_t{job->width} * rows < kFewestPixelsForThreads) {
      for (int32_t k = 0; k < threads; ++k) worker(&ranges[k]);
      progress.Report(rows, rows);
      return 0;
    }
    // Without a handler to report to, this thread takes the last band itself.
    const int32_t threadBands = progress.Active() ? threads : threads - 1;
    bool started[kMaxThreads] = {};
    WorkerGroup group;
    for (int32_t k = 0; k < threadBands; ++k) {
      const bool allowed = gWorkerStartLimit < 0 || group.Count() < gWorkerStartLimit;
      started[k] = allowed && group.Start(worker, &ranges[k]);
    }
    // The last band, when it has no thread, and every band whose thread could
    // not be started run here.
    for (int32_t k = 0; k < threads; ++k)
      if (!started[k]) worker(&ranges[k]);
    while (!group.WaitAll(kProgressPollMs)) progress.Report(RowsDone(*job), rows);
    group.Close();
    progress.Report(rows, rows);
    return 0;
  }

  RowRange range{0, rows, job};
  if (job->progressHandler == nullptr) return static_cast<int32_t>(worker(&range));
  for (int32_t start = 0; start < rows;) {
    const int32_t end = std::min(start + kSingleThreadChunk, rows);
    range = {start, end, job};
    worker(&range);
    progress.Report(RowsDone(*job), rows);
    start = end;
  }
  progress.Report(rows, rows);
  return 0;
}

Ref ApplyToNew(FilterBase* base, FilterJob* job, RowWorker plain, RowWorker masked, Ref source,
               Ref mask, int32_t autoThreads) noexcept {
  base->errorCode = kNoError;
  LockedPicture src;
  if (!LockSource(*base, source, src)) return nullptr;
  Ref result = NewPicture(src.Width(), src.Height(), src.Depth());
  LockedPicture dst;
  if (result == nullptr || !LockPicture(result, dst)) {
    REALUnlockObject(result);
    UnlockPicture(src);
    base->errorCode = kUnableToCreateDestination;
    return nullptr;
  }
  // The host must give a picture of the source's size and depth.
  if (dst.Depth() != src.Depth() || dst.Width() < src.Width() || dst.Height() < src.Height() ||
      !dst.RowsFit()) {
    UnlockPicture(dst);
    REALUnlockObject(result);
    UnlockPicture(src);
    base->errorCode = kUnableToCreateDestination;
    return nullptr;
  }
  FillJob(*job, *base, src, dst);
  RunJob(*base, *job, plain, masked, mask, autoThreads);
  UnlockPicture(src);
  UnlockPicture(dst);
  return result;
}

void ApplyInPlaceRows(FilterBase* base, FilterJob* job, RowWorker plain, RowWorker masked,
                      Ref picture, Ref mask, int32_t autoThreads) noexcept {
  base->errorCode = kNoError;
  LockedPicture locked;
  if (!LockSource(*base, picture, locked)) return;
  FillJob(*job, *base, locked, locked);
  RunJob(*base, *job, plain, masked, mask, autoThreads);
  UnlockPicture(locked);
}

}  // namespace pictures
