#include "lumatone/blend/blend_table.h"

#include "lumatone/blend/blend_spans.h"

namespace lumatone {
namespace {

// Written only on the host thread, and filled before any blend reads it: the
// setter fills it, and a blend is set up on the same thread after that.
BlendFunction blendTable[kBlendTableSize] = {};

}  // namespace

void ClearBlendTable() {
  for (BlendFunction& entry : blendTable) entry = nullptr;
}

bool BlendTableIsFilled() {
  return blendTable[0] != nullptr;
}

void NoteBlendModeSet(int32_t mode) {
  if (mode == kModeNormal || BlendTableIsFilled()) return;
  for (int32_t i = 0; i < kBlendTableSize; ++i) blendTable[i] = kBlendFunctions[i];
}

BlendFunction BlendTableEntry(int32_t mode) {
  if (mode == kModeNormal) return nullptr;
  const int32_t index = mode >= 1 && mode <= kLastBlendMode ? mode - 1 : 0;
  return blendTable[index];
}

}  // namespace lumatone
