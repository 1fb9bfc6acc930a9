// The filter engine as the picture libraries see it: "MPImageFilter"'s instance
// data (FilterBase) with the engine's four routine addresses, the job of an
// effect on one picture (FilterJob), the error codes and the mask mixing rule.
// lumatone stores the engine's addresses in every filter object; lumascale and
// lumamix call the engine only through those addresses, never by linking it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "hostbind/records.h"
#include "pictures/job.h"

namespace pictures {

// "ErrorCode" values, the constants of module "LumoraError".
enum ErrorCode : int32_t {
  kNoError = 0,
  kInvalidMask = 1,
  kInvalidSourceImage = 2,
  kUnableToCreateDestination = 3,
  kIllegalInputParameter = 4,
};

// The job of an effect applied to one picture. ApplyToNew and ApplyInPlaceRows
// fill the head and the picture fields; effect parameters follow this struct
// (an effect's job embeds FilterJob as its first member, named head).
struct FilterJob {
  JobHead head;  // width: pixels per row; rows: the picture's rows
  uint8_t* sourcePixels;
  uint8_t* destinationPixels;  // equal to sourcePixels in place
  const uint8_t* maskPixels;   // masked runs only
  int32_t sourcePadding;       // sourceRowBytes - width * bytesPerPixel
  int32_t sourceRowBytes;
  int32_t destinationPadding;
  int32_t destinationRowBytes;
  int32_t maskRowBytes;
  int32_t maskPadding;  // maskRowBytes - maskBytesPerPixel * width
  int32_t maskBytesPerPixel;
  int32_t bytesPerPixel;  // 3 or 4
};
static_assert(sizeof(void*) != 4 || sizeof(FilterJob) == 64);
static_assert(sizeof(void*) != 4 || offsetof(FilterJob, sourcePixels) == 20);

struct FilterBase;

// The engine's routines; plain functions with the default calling convention
// that throw nothing.
//   RunRows(job, worker, autoThreads): runs worker over the job's rows on the
//     thread count of the hint (autoThreads under CPU_USE_AUTOMATIC) and
//     reports progress to job->progressHandler; the result is not meaningful.
//   ApplyToNew(...): a new picture (one reference owned by the caller) holding
//     the worker's output for source, or nil with base->errorCode telling why.
//   ApplyInPlaceRows(...): the same, writing into picture itself.
//   FilterService(n): kLookupApply, kLookupApplyInPlace, kEnsurePictureBits, or
//     null for any other n.
using RunRowsFn = int32_t (*)(JobHead* job, RowWorker worker, int32_t autoThreads) noexcept;
using ApplyToNewFn = Ref (*)(FilterBase* base, FilterJob* job, RowWorker plain, RowWorker masked,
                             Ref source, Ref mask, int32_t autoThreads) noexcept;
using ApplyInPlaceRowsFn = void (*)(FilterBase* base, FilterJob* job, RowWorker plain,
                                    RowWorker masked, Ref picture, Ref mask,
                                    int32_t autoThreads) noexcept;
using FilterServiceFn = void* (*)(int32_t n) noexcept;

// FilterService numbers and the routines they give.
inline constexpr int32_t kLookupApply = 1;         // LookupApplyFn
inline constexpr int32_t kLookupApplyInPlace = 2;  // LookupApplyInPlaceFn
inline constexpr int32_t kEnsurePictureBits = 3;   // EnsurePictureBitsFn
// job is a LookupJob; the result as ApplyToNew's.
using LookupApplyFn = Ref (*)(FilterBase* base, Ref source, Ref mask, FilterJob* job) noexcept;
using LookupApplyInPlaceFn = void (*)(FilterBase* base, Ref picture, Ref mask,
                                      FilterJob* job) noexcept;
// The picture itself when its depth is depth, else a converted copy; the
// caller owns the result's reference.
using EnsurePictureBitsFn = Ref (*)(Ref picture, int32_t depth) noexcept;

// The job of the lookup-table services: each output channel is its table's
// entry for the source channel.
struct LookupJob {
  FilterJob head;
  const uint8_t* redTable;  // 256 bytes each
  const uint8_t* greenTable;
  const uint8_t* blueTable;
};
static_assert(sizeof(void*) != 4 || offsetof(LookupJob, redTable) == 64);

// "MPImageFilter"'s instance data. A subclass's own data follows it directly.
struct FilterBase {
  RunRowsFn runRows;
  ApplyToNewFn applyToNew;
  ApplyInPlaceRowsFn applyInPlaceRows;
  FilterServiceFn filterService;
  int32_t multiprocessingHint;  // "MultiprocessingHint"
  int32_t errorCode;            // "ErrorCode"
  Ref progressHandler;          // "ProgressHandler": an IProgressHandler, or nil
};
static_assert(sizeof(void*) != 4 || sizeof(FilterBase) == 28);
static_assert(sizeof(void*) != 4 || offsetof(FilterBase, multiprocessingHint) == 16);
static_assert(sizeof(void*) != 4 || offsetof(FilterBase, errorCode) == 20);
static_assert(sizeof(void*) != 4 || offsetof(FilterBase, progressHandler) == 24);

// The FilterBase in front of a subclass's own instance data.
inline FilterBase* FilterBaseBefore(void* subclassData) {
  return reinterpret_cast<FilterBase*>(static_cast<char*>(subclassData) - sizeof(FilterBase));
}

// "CPU_USE_..." values of MultiprocessingHint.
inline constexpr int32_t kCpuUseMachineCoreCount = -1;
inline constexpr int32_t kCpuUseAutomatic = 0;

// Mask mixing of one channel: source s, effect e, mask byte m. Used when the
// mask pixel is not pure black (black keeps e unchanged).
inline uint8_t MixMasked(uint32_t s, uint32_t e, uint32_t m) {
  return static_cast<uint8_t>((m * s + (255 - m) * e) >> 8);
}

}  // namespace pictures
