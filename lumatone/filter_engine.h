// The parallel filter engine behind "MPImageFilter": row bands on worker
// threads with progress reports, the apply-to-a-new-picture and apply-in-place
// sequences, and the lookup-table services. Other libraries reach these through
// the routine addresses in FilterBase (filter_base.h).
#pragma once

#include <cstdint>

#include "lumatone/filter_base.h"

namespace lumatone {

int32_t RunRows(FilterJob* job, RowWorker worker, int32_t autoThreads) noexcept;
Ref ApplyToNew(FilterBase* base, FilterJob* job, RowWorker plain, RowWorker masked, Ref source,
               Ref mask, int32_t autoThreads) noexcept;
void ApplyInPlaceRows(FilterBase* base, FilterJob* job, RowWorker plain, RowWorker masked,
                      Ref picture, Ref mask, int32_t autoThreads) noexcept;
void* FilterService(int32_t n) noexcept;
Ref LookupApply(FilterBase* base, Ref source, Ref mask, FilterJob* job) noexcept;
void LookupApplyInPlace(FilterBase* base, Ref picture, Ref mask, FilterJob* job) noexcept;
Ref EnsurePictureBits(Ref picture, int32_t depth) noexcept;

// A FilterBase in its initial state: the four routines, automatic thread
// count, no error, no progress handler.
void InitFilterBase(FilterBase& base);

// The processor count, read from the system on first use and kept.
int32_t ProcessorCount();

// Threads for a job of rows rows with hint and autoThreads on processors
// processors: under 16 rows 1; negative hint min(processors, 8); hint 0
// min(autoThreads, processors); otherwise min(hint, 8).
int32_t ThreadCount(int32_t rows, int32_t hint, int32_t autoThreads, int32_t processors);

// Band k of threads equal bands over rows; the last takes the remainder.
RowRange Band(int32_t k, int32_t threads, int32_t rows, FilterJob* job);

// Testing: threads beyond the first limit fail to start (-1: no limit), so
// their bands run on the calling thread.
void SetWorkerStartLimitForTesting(int32_t limit);

}  // namespace lumatone
