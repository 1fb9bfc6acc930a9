// "SepiaEffect": the NTSC grey y, then red y + 0.956 value, green y - 0.272
// value, blue y - 1.105 value, each through 32-bit floating point, limited and
// truncated; tables per call hold the grey weights and the three tones of each y.
#include <cstddef>

#include "lumatone/classes.h"

namespace lumatone {
namespace {

using hostbind::kStored;
using hostbind::library::HandlerOf;

struct SepiaData {
  IgnoreAlphaWord ignoreAlpha;
  int32_t value;  // "SepiaValue"
  Ref mask;       // "Mask"
};
static_assert(sizeof(void*) != 4 || sizeof(SepiaData) == 12);

struct SepiaJob {
  FilterJob head;
  tone::SepiaTables tables;
};

void Plain(const tone::Row& row, const SepiaJob& job) {
  tone::SepiaRow(row, job.tables);
}
void Masked(const tone::Row& row, const SepiaJob& job) {
  tone::SepiaMaskedRow(row, job.tables);
}

SepiaData* Data(Ref self) {
  return hostbind::InstanceData<SepiaData>(self, gSepiaClass);
}

bool Prepare(Ref self, Ref source, int32_t value, SepiaJob& job) {
  if (value < 10 || value > 55 || source == nullptr) {
    RejectArguments(self);
    return false;
  }
  tone::BuildSepiaTables(job.tables, value);
  return true;
}

Ref Apply(Ref self, Ref source, int32_t value, Ref mask) noexcept {
  SepiaJob job{};
  if (!Prepare(self, source, value, job)) return nullptr;
  return ApplyTone(self, Data(self)->ignoreAlpha.ignoreAlpha, job.head, ToneWorker<SepiaJob, Plain>,
                   ToneWorker<SepiaJob, Masked>, source, mask);
}

void ApplyInPlace(Ref self, Ref source, int32_t value, Ref mask) noexcept {
  SepiaJob job{};
  if (!Prepare(self, source, value, job)) return;
  ApplyToneInPlace(self, job.head, ToneWorker<SepiaJob, Plain>, ToneWorker<SepiaJob, Masked>,
                   source, mask);
}

Ref ApplyCurrent(Ref self, Ref source) noexcept {
  return Apply(self, source, Data(self)->value, Data(self)->mask);
}

void ApplyInPlaceCurrent(Ref self, Ref source) noexcept {
  ApplyInPlace(self, source, Data(self)->value, Data(self)->mask);
}

void Construct(Ref self) noexcept {
  *Data(self) = SepiaData{};
}
void Destruct(Ref self) noexcept {
  DropStored(Data(self)->mask);
}

hostbind::PropertyRecord gProperties[] = {
    {.name = "IgnoreAlpha",
     .type = "Boolean",
     .getter = kStored,
     .setter = kStored,
     .offset = offsetof(SepiaData, ignoreAlpha)},
    {.name = "Mask",
     .type = "Picture",
     .getter = kStored,
     .setter = kStored,
     .offset = offsetof(SepiaData, mask)},
    {.name = "SepiaValue",
     .type = "Integer",
     .getter = kStored,
     .setter = kStored,
     .offset = offsetof(SepiaData, value)},
};

hostbind::MethodRecord gMethods[] = {
    {.handler = HandlerOf(Apply),
     .declaration = "Apply(source as Picture,value as Integer,mask as Picture) as Picture"},
    {.handler = HandlerOf(ApplyInPlace),
     .declaration = "ApplyInPlace(source as Picture, value as Integer,mask as Picture)"},
    {.handler = HandlerOf(ApplyCurrent), .declaration = "Apply(source as Picture) as Picture"},
    {.handler = HandlerOf(ApplyInPlaceCurrent), .declaration = "ApplyInPlace(source as Picture)"},
};

}  // namespace

hostbind::ClassRecord gSepiaClass = {
    .version = hostbind::kRecordVersion,
    .name = "SepiaEffect",
    .superName = "MPImageFilter",
    .dataSize = sizeof(SepiaData),
    .constructor = HandlerOf(Construct),
    .destructor = HandlerOf(Destruct),
    .properties = gProperties,
    .propertyCount = hostbind::CountOf(gProperties),
    .methods = gMethods,
    .methodCount = hostbind::CountOf(gMethods),
    .interfaces = "IGraphicsEffect,IGraphicsEffectInPlace",
};

}  // namespace lumatone
