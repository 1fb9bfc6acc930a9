// "MPImageFilter"'s services beyond the engine: the lookup-table runs and the
// depth conversion that FilterService hands out, and the routine addresses a
// new filter object starts with.
#include "lumatone/filter_services.h"

#include "lumatone/tone_kernels.h"
#include "pictures/engine.h"
#include "pictures/picture_access.h"

namespace lumatone {
namespace {

using pictures::LookupJob;
using pictures::RowRange;
using pictures::RowWorker;

constexpr int32_t kLookupAutoThreads = 2;

// Lookup-table workers (services 1 and 2): the fourth byte of 4-byte pixels is
// copied from the source.
template <void (*Kernel)(const tone::Row&, const tone::Tables3&, bool)>
uint32_t PICTURES_THREAD_CALL LookupWorker(void* argument) {
  const RowRange& range = *static_cast<RowRange*>(argument);
  // This holds only if the FilterJob given to the service is the head of a LookupJob; with a bare
  // FilterJob the tables would be read from past its end.
  const LookupJob& lookup = pictures::JobOf<LookupJob>(range);
  // The blue table comes first because byte 0 of a pixel is blue.
  const tone::Tables3 tables{lookup.blueTable, lookup.greenTable, lookup.redTable};
  tone::ForEachRun(range, lookup.head,
                   [&tables](const tone::Row& row) { Kernel(row, tables, true); });
  return 0;
}
constexpr RowWorker kLookupPlain = LookupWorker<tone::LookupRow>;
constexpr RowWorker kLookupMasked = LookupWorker<tone::LookupMaskedRow>;

}  // namespace

Ref LookupApply(FilterBase* base, Ref source, Ref mask, FilterJob* job) noexcept {
  return pictures::ApplyToNew(base, job, kLookupPlain, kLookupMasked, source, mask,
                              kLookupAutoThreads);
}

void LookupApplyInPlace(FilterBase* base, Ref picture, Ref mask, FilterJob* job) noexcept {
  pictures::ApplyInPlaceRows(base, job, kLookupPlain, kLookupMasked, picture, mask,
                             kLookupAutoThreads);
}

// Asks for exactly the given depth, where BlendEffect's own conversions accept either 24 or 32
// bits.
Ref EnsurePictureBits(Ref picture, int32_t depth) noexcept {
  return pictures::ConvertPicture(picture, depth, pictures::DepthAcceptance::Exact);
}

// The address loses its type here, so a caller must cast it back to the signature that belongs to
// the number before calling it; the in-place service returns nothing, the other two a Ref. An
// unknown number gives null, which has to be tested for first.
void* FilterService(int32_t n) noexcept {
  switch (n) {
    case pictures::kLookupApply:
      return reinterpret_cast<void*>(&LookupApply);
    case pictures::kLookupApplyInPlace:
      return reinterpret_cast<void*>(&LookupApplyInPlace);
    case pictures::kEnsurePictureBits:
      return reinterpret_cast<void*>(&EnsurePictureBits);
    default:
      return nullptr;
  }
}

// Effects reach the engine through these stored addresses, as BlendEffect does with base.runRows,
// so a filter object must be set up here before its first run.
void InitFilterBase(FilterBase& base) {
  base.runRows = &pictures::RunRows;
  base.applyToNew = &pictures::ApplyToNew;
  base.applyInPlaceRows = &pictures::ApplyInPlaceRows;
  base.filterService = &FilterService;
  base.multiprocessingHint = pictures::kCpuUseAutomatic;
  base.errorCode = pictures::kNoError;
  base.progressHandler = nullptr;
}

}  // namespace lumatone
