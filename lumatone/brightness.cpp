// "BrightnessEffect": e_c = clamp(s_c + value).
#include <cstddef>

#include "lumatone/classes.h"

namespace lumatone {
namespace {

using hostbind::kStored;
using hostbind::library::HandlerOf;

struct BrightnessData {
  IgnoreAlphaWord ignoreAlpha;
  int32_t value;  // "BrightnessValue"
  Ref mask;       // "Mask"
};
static_assert(sizeof(void*) != 4 || sizeof(BrightnessData) == 12);

struct BrightnessJob {
  FilterJob head;
  tone::AddValues add;
};

void Plain(const tone::Row& row, const BrightnessJob& job) {
  tone::AddRow(row, job.add);
}
void Masked(const tone::Row& row, const BrightnessJob& job) {
  tone::AddMaskedRow(row, job.add);
}

BrightnessData* Data(Ref self) {
  return hostbind::InstanceData<BrightnessData>(self, gBrightnessClass);
}

// Prepares the job; false (ErrorCode set) for arguments out of range.
bool Prepare(Ref self, Ref source, int32_t value, BrightnessJob& job) {
  if (value < -255 || value > 255 || source == nullptr) {
    RejectArguments(self);
    return false;
  }
  job.add = {value, value, value};
  return true;
}

Ref Apply(Ref self, Ref source, int32_t value, Ref mask) noexcept {
  BrightnessJob job{};
  if (!Prepare(self, source, value, job)) return nullptr;
  return ApplyTone(self, Data(self)->ignoreAlpha.ignoreAlpha, job.head,
                   ToneWorker<BrightnessJob, Plain>, ToneWorker<BrightnessJob, Masked>, source,
                   mask);
}

void ApplyInPlace(Ref self, Ref source, int32_t value, Ref mask) noexcept {
  BrightnessJob job{};
  if (!Prepare(self, source, value, job)) return;
  ApplyToneInPlace(self, job.head, ToneWorker<BrightnessJob, Plain>,
                   ToneWorker<BrightnessJob, Masked>, source, mask);
}

Ref ApplyCurrent(Ref self, Ref source) noexcept {
  return Apply(self, source, Data(self)->value, Data(self)->mask);
}

void ApplyInPlaceCurrent(Ref self, Ref source) noexcept {
  ApplyInPlace(self, source, Data(self)->value, Data(self)->mask);
}

void Construct(Ref self) noexcept {
  *Data(self) = BrightnessData{};
}
void Destruct(Ref self) noexcept {
  DropStored(Data(self)->mask);
}

hostbind::PropertyRecord gProperties[] = {
    {.name = "IgnoreAlpha",
     .type = "Boolean",
     .getter = kStored,
     .setter = kStored,
     .offset = offsetof(BrightnessData, ignoreAlpha)},
    {.name = "Mask",
     .type = "Picture",
     .getter = kStored,
     .setter = kStored,
     .offset = offsetof(BrightnessData, mask)},
    {.name = "BrightnessValue",
     .type = "Integer",
     .getter = kStored,
     .setter = kStored,
     .offset = offsetof(BrightnessData, value)},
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

hostbind::ClassRecord gBrightnessClass = {
    .version = hostbind::kRecordVersion,
    .name = "BrightnessEffect",
    .superName = "MPImageFilter",
    .dataSize = sizeof(BrightnessData),
    .constructor = HandlerOf(Construct),
    .destructor = HandlerOf(Destruct),
    .properties = gProperties,
    .propertyCount = hostbind::CountOf(gProperties),
    .methods = gMethods,
    .methodCount = hostbind::CountOf(gMethods),
    .interfaces = "IGraphicsEffect,IGraphicsEffectInPlace",
};

}  // namespace lumatone
