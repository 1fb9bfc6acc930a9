// The library's registration records and what the effect classes share.
#pragma once

#include "hostbind/plugin.h"
#include "hostbind/records.h"
#include "lumatone/tone_kernels.h"
#include "pictures/filter_base.h"

namespace lumatone {

// The picture layer's names every effect uses.
using pictures::FilterBase;
using pictures::FilterJob;
using pictures::kIllegalInputParameter;
using pictures::Ref;
using pictures::RowRange;
using pictures::RowWorker;

extern hostbind::ModuleRecord gErrorModule;
extern hostbind::ModuleRecord gUtilitiesModule;
extern hostbind::ClassRecord gFilterClass;
extern hostbind::ClassRecord gColorFilterClass;
extern hostbind::ClassRecord gContrastClass;
extern hostbind::ClassRecord gBrightnessClass;
extern hostbind::ClassRecord gSepiaClass;
// "BlendEffect" is registered between "SepiaEffect" and "InvertEffect".
extern hostbind::ClassRecord gBlendClass;
extern hostbind::ClassRecord gInvertClass;
extern hostbind::ClassRecord gGrayscaleClass;

// The "MPImageFilter" part of any effect object.
inline FilterBase* BaseOf(Ref self) {
  return hostbind::InstanceData<FilterBase>(self, gFilterClass);
}

// The tone effects' instance data starts with "IgnoreAlpha", a Boolean in the
// low byte of a 32-bit word.
struct IgnoreAlphaWord {
  bool ignoreAlpha;
  uint8_t unused[3];
};

// A row worker running kernel(row, job) over its band; Job embeds FilterJob first.
template <typename Job, void (*Kernel)(const tone::Row&, const Job&)>
uint32_t PICTURES_THREAD_CALL ToneWorker(void* argument) {
  const RowRange& range = *static_cast<RowRange*>(argument);
  const Job& job = pictures::JobOf<Job>(range);
  tone::ForEachRun(range, job.head, [&job](const tone::Row& row) { Kernel(row, job); });
  return 0;
}

// Drops a stored object reference of a destructor.
inline void DropStored(Ref& slot) {
  if (slot != nullptr) hostbind::REALUnlockObject(slot);
  slot = nullptr;
}

}  // namespace lumatone
