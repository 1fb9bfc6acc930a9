// What "MPImageFilter" gives every filter object: the engine's routines and the
// services FilterService hands out by number.
#pragma once

#include <cstdint>

#include "pictures/filter_base.h"

namespace lumatone {

using pictures::FilterBase;
using pictures::FilterJob;
using pictures::Ref;

void* FilterService(int32_t n) noexcept;
Ref LookupApply(FilterBase* base, Ref source, Ref mask, FilterJob* job) noexcept;
void LookupApplyInPlace(FilterBase* base, Ref picture, Ref mask, FilterJob* job) noexcept;
Ref EnsurePictureBits(Ref picture, int32_t depth) noexcept;

// A FilterBase in its initial state: the four routines, automatic thread
// count, no error, no progress handler.
void InitFilterBase(FilterBase& base);

}  // namespace lumatone
