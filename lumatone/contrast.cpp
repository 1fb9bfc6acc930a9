// "ContrastEffect": e_c = truncate(clampF((s_c - 128) * factor + 128)), factor =
// ((value + 100) / 100)^2; a table per call holds the result for each byte.
#include <cstddef>

#include "lumatone/classes.h"

namespace lumatone {
namespace {

using hostbind::kStored;
using hostbind::library::HandlerOf;

struct ContrastData {
  IgnoreAlphaWord ignoreAlpha;
  int32_t value;  // "ContrastValue"
  Ref mask;       // "Mask"
};
static_assert(sizeof(void*) != 4 || sizeof(ContrastData) == 12);

struct ContrastJob {
  FilterJob head;
  double factor;
  uint8_t table[256];
};
static_assert(sizeof(void*) != 4 || offsetof(ContrastJob, factor) == 64);

tone::Tables3 TablesOf(const ContrastJob& job) {
  return {job.table, job.table, job.table};
}
void Plain(const tone::Row& row, const ContrastJob& job) {
  tone::LookupRow(row, TablesOf(job), false);
}
void Masked(const tone::Row& row, const ContrastJob& job) {
  tone::LookupMaskedRow(row, TablesOf(job), false);
}

ContrastData* Data(Ref self) {
  return hostbind::InstanceData<ContrastData>(self, gContrastClass);
}

bool Prepare(Ref self, Ref source, int32_t value, ContrastJob& job) {
  if (value < -100 || value > 100 || source == nullptr) {
    RejectArguments(self);
    return false;
  }
  const double scale = (value + 100.0) / 100.0;
  job.factor = scale * scale;
  tone::BuildContrastTable(job.table, job.factor);
  return true;
}

Ref Apply(Ref self, Ref source, int32_t value, Ref mask) noexcept {
  ContrastJob job{};
  if (!Prepare(self, source, value, job)) return nullptr;
  return ApplyTone(self, Data(self)->ignoreAlpha.ignoreAlpha, job.head,
                   ToneWorker<ContrastJob, Plain>, ToneWorker<ContrastJob, Masked>, source, mask);
}

void ApplyInPlace(Ref self, Ref source, int32_t value, Ref mask) noexcept {
  ContrastJob job{};
  if (!Prepare(self, source, value, job)) return;
  ApplyToneInPlace(self, job.head, ToneWorker<ContrastJob, Plain>, ToneWorker<ContrastJob, Masked>,
                   source, mask);
}

Ref ApplyCurrent(Ref self, Ref source) noexcept {
  return Apply(self, source, Data(self)->value, Data(self)->mask);
}

void ApplyInPlaceCurrent(Ref self, Ref source) noexcept {
  ApplyInPlace(self, source, Data(self)->value, Data(self)->mask);
}

void Construct(Ref self) noexcept {
  *Data(self) = ContrastData{};
}
void Destruct(Ref self) noexcept {
  DropStored(Data(self)->mask);
}

hostbind::PropertyRecord gProperties[] = {
    {.name = "IgnoreAlpha",
     .type = "Boolean",
     .getter = kStored,
     .setter = kStored,
     .offset = offsetof(ContrastData, ignoreAlpha)},
    {.name = "Mask",
     .type = "Picture",
     .getter = kStored,
     .setter = kStored,
     .offset = offsetof(ContrastData, mask)},
    {.name = "ContrastValue",
     .type = "Integer",
     .getter = kStored,
     .setter = kStored,
     .offset = offsetof(ContrastData, value)},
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

hostbind::ClassRecord gContrastClass = {
    .version = hostbind::kRecordVersion,
    .name = "ContrastEffect",
    .superName = "MPImageFilter",
    .dataSize = sizeof(ContrastData),
    .constructor = HandlerOf(Construct),
    .destructor = HandlerOf(Destruct),
    .properties = gProperties,
    .propertyCount = hostbind::CountOf(gProperties),
    .methods = gMethods,
    .methodCount = hostbind::CountOf(gMethods),
    .interfaces = "IGraphicsEffect,IGraphicsEffectInPlace",
};

}  // namespace lumatone
