// The engine that runs every picture job: RunRows splits a job's rows into bands
// on worker threads and reports progress on the calling thread; ApplyToNew and
// ApplyInPlaceRows lock the pictures, fill a FilterJob and run it. lumatone
// stores these routines' addresses in "MPImageFilter"'s FilterBase; lumascale
// and lumamix reach them through those addresses only.
#pragma once

#include <cstdint>

#include "pictures/filter_base.h"

namespace pictures {

// The routines FilterBase holds (described there).
int32_t RunRows(JobHead* job, RowWorker worker, int32_t autoThreads) noexcept;
Ref ApplyToNew(FilterBase* base, FilterJob* job, RowWorker plain, RowWorker masked, Ref source,
               Ref mask, int32_t autoThreads) noexcept;
void ApplyInPlaceRows(FilterBase* base, FilterJob* job, RowWorker plain, RowWorker masked,
                      Ref picture, Ref mask, int32_t autoThreads) noexcept;

// The processor count, read from the system on first use and kept.
int32_t ProcessorCount();

// Threads for a job of rows rows with hint and autoThreads on processors
// processors: under 16 rows 1; negative hint min(processors, 8); hint 0
// min(autoThreads, processors); otherwise min(hint, 8).
int32_t ThreadCount(int32_t rows, int32_t hint, int32_t autoThreads, int32_t processors);

// Band k of threads equal bands over rows; the last takes the remainder.
RowRange Band(int32_t k, int32_t threads, int32_t rows, JobHead* job);

// Testing: threads beyond the first limit fail to start (-1: no limit), so
// their bands run on the calling thread.
void SetWorkerStartLimitForTesting(int32_t limit);

}  // namespace pictures
