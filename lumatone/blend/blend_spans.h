// The blend modes' row forms, one set per instruction set level, and the
// functions they pair with.
#pragma once

#include <cstdint>

#include "lumatone/blend/blend_functions.h"
#include "pictures/cpu_levels.h"

namespace lumatone {

// The blend function applied to `pixels` pixel pairs at a time. source, fill and
// output share one layout, bytesPerPixel (3 or more) apart; output must not
// overlap the inputs. Bytes 0..2 of each output pixel are exactly what the mode's
// BlendFunction writes; the per-channel modes also fill the bytes after them with
// values that mean nothing. Runs concurrently; writes only output.
using BlendSpan = void (*)(const uint8_t* source, const uint8_t* fill, uint8_t* output,
                           int32_t pixels, int32_t bytesPerPixel);

// Modes 1..23, in order: entry i is mode i + 1. Linear dodge and add share one
// function and one row form.
inline constexpr int32_t kBlendTableSize = 23;
extern const BlendFunction kBlendFunctions[kBlendTableSize];

// One level's row forms: of[i] is the row form of kBlendFunctions[i].
struct BlendSpans {
  BlendSpan of[kBlendTableSize];
};
extern const pictures::KernelTable<BlendSpans> kBlendSpans;

}  // namespace lumatone
