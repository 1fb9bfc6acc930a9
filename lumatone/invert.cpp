// "InvertEffect": e_c = 255 - s_c.
#include <cstddef>

#include "lumatone/classes.h"

namespace lumatone {
namespace {

using hostbind::kStored;
using hostbind::library::HandlerOf;

struct InvertData {
  IgnoreAlphaWord ignoreAlpha;
  Ref mask;  // "Mask"
};
static_assert(sizeof(void*) != 4 || sizeof(InvertData) == 8);

struct InvertJob {
  FilterJob head;
};

void Plain(const tone::Row& row, const InvertJob&) {
  tone::InvertRow(row);
}
void Masked(const tone::Row& row, const InvertJob&) {
  tone::InvertMaskedRow(row);
}

InvertData* Data(Ref self) {
  return hostbind::InstanceData<InvertData>(self, gInvertClass);
}

Ref Apply(Ref self, Ref source, Ref mask) noexcept {
  if (source == nullptr) {
    RejectArguments(self);
    return nullptr;
  }
  InvertJob job{};
  return ApplyTone(self, Data(self)->ignoreAlpha.ignoreAlpha, job.head,
                   ToneWorker<InvertJob, Plain>, ToneWorker<InvertJob, Masked>, source, mask);
}

void ApplyInPlace(Ref self, Ref source, Ref mask) noexcept {
  if (source == nullptr) {
    RejectArguments(self);
    return;
  }
  InvertJob job{};
  ApplyToneInPlace(self, job.head, ToneWorker<InvertJob, Plain>, ToneWorker<InvertJob, Masked>,
                   source, mask);
}

Ref ApplyCurrent(Ref self, Ref source) noexcept {
  return Apply(self, source, Data(self)->mask);
}
void ApplyInPlaceCurrent(Ref self, Ref source) noexcept {
  ApplyInPlace(self, source, Data(self)->mask);
}

void Construct(Ref self) noexcept {
  *Data(self) = InvertData{};
}
void Destruct(Ref self) noexcept {
  DropStored(Data(self)->mask);
}

hostbind::PropertyRecord gProperties[] = {
    {.name = "IgnoreAlpha",
     .type = "Boolean",
     .getter = kStored,
     .setter = kStored,
     .offset = offsetof(InvertData, ignoreAlpha)},
    {.name = "Mask",
     .type = "Picture",
     .getter = kStored,
     .setter = kStored,
     .offset = offsetof(InvertData, mask)},
};

hostbind::MethodRecord gMethods[] = {
    {.handler = HandlerOf(Apply),
     .declaration = "Apply(source as Picture,mask as Picture) as Picture"},
    {.handler = HandlerOf(ApplyInPlace),
     .declaration = "ApplyInPlace(source as Picture,mask as Picture)"},
    {.handler = HandlerOf(ApplyCurrent), .declaration = "Apply(source as Picture) as Picture"},
    {.handler = HandlerOf(ApplyInPlaceCurrent), .declaration = "ApplyInPlace(source as Picture)"},
};

}  // namespace

hostbind::ClassRecord gInvertClass = {
    .version = hostbind::kRecordVersion,
    .name = "InvertEffect",
    .superName = "MPImageFilter",
    .dataSize = sizeof(InvertData),
    .constructor = HandlerOf(Construct),
    .destructor = HandlerOf(Destruct),
    .properties = gProperties,
    .propertyCount = hostbind::CountOf(gProperties),
    .methods = gMethods,
    .methodCount = hostbind::CountOf(gMethods),
    .interfaces = "IGraphicsEffect,IGraphicsEffectInPlace",
};

}  // namespace lumatone
