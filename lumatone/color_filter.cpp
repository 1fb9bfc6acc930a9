// "ColorFilterEffect": e2 = clamp(s2 + red), e1 = clamp(s1 + green),
// e0 = clamp(s0 + blue).
#include <cstddef>

#include "lumatone/classes.h"

namespace lumatone {
namespace {

using hostbind::kFlag4;
using hostbind::kStored;
using hostbind::library::HandlerOf;

struct ColorFilterData {
  IgnoreAlphaWord ignoreAlpha;
  int32_t red;    // "Red"
  int32_t green;  // "Green"
  int32_t blue;   // "Blue"
  Ref mask;       // "Mask"
};
static_assert(sizeof(void*) != 4 || sizeof(ColorFilterData) == 20);

struct ColorFilterJob {
  FilterJob head;
  tone::AddValues add;
};

void Plain(const tone::Row& row, const ColorFilterJob& job) {
  tone::AddRow(row, job.add);
}
void Masked(const tone::Row& row, const ColorFilterJob& job) {
  tone::AddMaskedRow(row, job.add);
}

ColorFilterData* Data(Ref self) {
  return hostbind::InstanceData<ColorFilterData>(self, gColorFilterClass);
}

bool InRange(int32_t v) {
  return v >= -255 && v <= 255;
}

bool Prepare(Ref self, Ref source, int32_t red, int32_t green, int32_t blue, ColorFilterJob& job) {
  if (!InRange(red) || !InRange(green) || !InRange(blue) || source == nullptr) {
    RejectArguments(self);
    return false;
  }
  job.add = {blue, green, red};
  return true;
}

Ref Apply(Ref self, Ref source, int32_t red, int32_t green, int32_t blue, Ref mask) noexcept {
  ColorFilterJob job{};
  if (!Prepare(self, source, red, green, blue, job)) return nullptr;
  return ApplyTone(self, Data(self)->ignoreAlpha.ignoreAlpha, job.head,
                   ToneWorker<ColorFilterJob, Plain>, ToneWorker<ColorFilterJob, Masked>, source,
                   mask);
}

void ApplyInPlace(Ref self, Ref source, int32_t red, int32_t green, int32_t blue,
                  Ref mask) noexcept {
  ColorFilterJob job{};
  if (!Prepare(self, source, red, green, blue, job)) return;
  ApplyToneInPlace(self, job.head, ToneWorker<ColorFilterJob, Plain>,
                   ToneWorker<ColorFilterJob, Masked>, source, mask);
}

Ref ApplyCurrent(Ref self, Ref source) noexcept {
  const ColorFilterData& d = *Data(self);
  return Apply(self, source, d.red, d.green, d.blue, d.mask);
}

void ApplyInPlaceCurrent(Ref self, Ref source) noexcept {
  const ColorFilterData& d = *Data(self);
  ApplyInPlace(self, source, d.red, d.green, d.blue, d.mask);
}

void Construct(Ref self) noexcept {
  *Data(self) = ColorFilterData{};
}
void Destruct(Ref self) noexcept {
  DropStored(Data(self)->mask);
}

hostbind::PropertyRecord gProperties[] = {
    {.name = "IgnoreAlpha",
     .type = "Boolean",
     .getter = kStored,
     .setter = kStored,
     .offset = offsetof(ColorFilterData, ignoreAlpha)},
    {.name = "Mask",
     .type = "Picture",
     .getter = kStored,
     .setter = kStored,
     .offset = offsetof(ColorFilterData, mask)},
    {.name = "Red",
     .type = "Integer",
     .getter = kStored,
     .setter = kStored,
     .offset = offsetof(ColorFilterData, red)},
    {.name = "Green",
     .type = "Integer",
     .getter = kStored,
     .setter = kStored,
     .offset = offsetof(ColorFilterData, green)},
    {.name = "Blue",
     .type = "Integer",
     .getter = kStored,
     .setter = kStored,
     .offset = offsetof(ColorFilterData, blue)},
};

hostbind::MethodRecord gMethods[] = {
    {.handler = HandlerOf(Apply),
     .declaration = "Apply(source as Picture,red as Integer, green as Integer, blue as "
                    "Integer,mask as Picture) as Picture",
     .flags = kFlag4},
    {.handler = HandlerOf(ApplyInPlace),
     .declaration = "ApplyInPlace(source as Picture, red as Integer, green as Integer, blue as "
                    "Integer,mask as Picture)",
     .flags = kFlag4},
    {.handler = HandlerOf(ApplyCurrent), .declaration = "Apply(source as Picture) as Picture"},
    {.handler = HandlerOf(ApplyInPlaceCurrent), .declaration = "ApplyInPlace(source as Picture)"},
};

}  // namespace

hostbind::ClassRecord gColorFilterClass = {
    .version = hostbind::kRecordVersion,
    .name = "ColorFilterEffect",
    .superName = "MPImageFilter",
    .dataSize = sizeof(ColorFilterData),
    .constructor = HandlerOf(Construct),
    .destructor = HandlerOf(Destruct),
    .properties = gProperties,
    .propertyCount = hostbind::CountOf(gProperties),
    .methods = gMethods,
    .methodCount = hostbind::CountOf(gMethods),
    .interfaces = "IGraphicsEffect,IGraphicsEffectInPlace",
};

}  // namespace lumatone
