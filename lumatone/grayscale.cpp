// "GrayscaleEffect": e0 = e1 = e2 = y, y by the type: NTSC_PAL and ITU_R weigh
// the channels in 64-bit floating point; AVERAGE and every other type divide an
// integer sum. The type chooses the workers and their tables once per call.
#include <cstddef>

#include "lumatone/classes.h"

namespace lumatone {
namespace {

using hostbind::kStored;
using hostbind::library::HandlerOf;

enum GrayscaleType : int32_t { kNtscPal = 0, kItuR = 1, kAverage = 2, kWeightedAverage = 3 };

struct GrayscaleData {
  IgnoreAlphaWord ignoreAlpha;
  int32_t type;  // "GrayscaleType"
  Ref mask;      // "Mask"
};
static_assert(sizeof(void*) != 4 || sizeof(GrayscaleData) == 12);

struct GrayscaleJob {
  FilterJob head;
  double redWeight, greenWeight, blueWeight;  // types 0 and 1
  union {
    tone::GreyWeights weights;
    tone::GreySums sums;
  };
};
static_assert(sizeof(void*) != 4 || offsetof(GrayscaleJob, redWeight) == 64);

void WeightsPlain(const tone::Row& row, const GrayscaleJob& job) {
  tone::GreyWeightsRow(row, job.weights);
}
void WeightsMasked(const tone::Row& row, const GrayscaleJob& job) {
  tone::GreyWeightsMaskedRow(row, job.weights);
}
void SumsPlain(const tone::Row& row, const GrayscaleJob& job) {
  tone::GreySumsRow(row, job.sums);
}
void SumsMasked(const tone::Row& row, const GrayscaleJob& job) {
  tone::GreySumsMaskedRow(row, job.sums);
}

struct Workers {
  RowWorker plain, masked;
};

// Fills the job's weights or sums for the type and gives its workers.
Workers Prepare(int32_t type, GrayscaleJob& job) {
  switch (type) {
    case kNtscPal:
    case kItuR:
      if (type == kNtscPal) {
        job.redWeight = 0.299, job.greenWeight = 0.587, job.blueWeight = 0.114;
      } else {
        job.redWeight = 0.2125, job.greenWeight = 0.7154, job.blueWeight = 0.0721;
      }
      tone::BuildGreyWeights(job.weights, job.redWeight, job.greenWeight, job.blueWeight);
      return {ToneWorker<GrayscaleJob, WeightsPlain>, ToneWorker<GrayscaleJob, WeightsMasked>};
    case kAverage:
      tone::BuildGreyAverage(job.sums);
      break;
    default:  // WEIGHTEDAVERAGE and every other value
      tone::BuildGreyWeightedAverage(job.sums);
      break;
  }
  return {ToneWorker<GrayscaleJob, SumsPlain>, ToneWorker<GrayscaleJob, SumsMasked>};
}

GrayscaleData* Data(Ref self) {
  return hostbind::InstanceData<GrayscaleData>(self, gGrayscaleClass);
}

Ref Apply(Ref self, Ref source, int32_t type, Ref mask) noexcept {
  if (source == nullptr) {
    RejectArguments(self);
    return nullptr;
  }
  GrayscaleJob job{};
  const Workers workers = Prepare(type, job);
  return ApplyTone(self, Data(self)->ignoreAlpha.ignoreAlpha, job.head, workers.plain,
                   workers.masked, source, mask);
}

void ApplyInPlace(Ref self, Ref source, int32_t type, Ref mask) noexcept {
  if (source == nullptr) {
    RejectArguments(self);
    return;
  }
  GrayscaleJob job{};
  const Workers workers = Prepare(type, job);
  ApplyToneInPlace(self, job.head, workers.plain, workers.masked, source, mask);
}

Ref ApplyCurrent(Ref self, Ref source) noexcept {
  return Apply(self, source, Data(self)->type, Data(self)->mask);
}

void ApplyInPlaceCurrent(Ref self, Ref source) noexcept {
  ApplyInPlace(self, source, Data(self)->type, Data(self)->mask);
}

void Construct(Ref self) noexcept {
  *Data(self) = GrayscaleData{};
  Data(self)->type = kAverage;
}
void Destruct(Ref self) noexcept {
  DropStored(Data(self)->mask);
}

hostbind::PropertyRecord gProperties[] = {
    {.name = "IgnoreAlpha",
     .type = "Boolean",
     .getter = kStored,
     .setter = kStored,
     .offset = offsetof(GrayscaleData, ignoreAlpha)},
    {.name = "Mask",
     .type = "Picture",
     .getter = kStored,
     .setter = kStored,
     .offset = offsetof(GrayscaleData, mask)},
    {.name = "GrayscaleType",
     .type = "Integer",
     .getter = kStored,
     .setter = kStored,
     .offset = offsetof(GrayscaleData, type)},
};

hostbind::MethodRecord gMethods[] = {
    {.handler = HandlerOf(Apply),
     .declaration =
         "Apply(source as Picture,grayscaleTypeValue as Integer,mask as Picture) as Picture"},
    {.handler = HandlerOf(ApplyInPlace),
     .declaration =
         "ApplyInPlace(source as Picture,grayscaleTypeValue as Integer,mask as Picture)"},
    {.handler = HandlerOf(ApplyCurrent), .declaration = "Apply(source as Picture) as Picture"},
    {.handler = HandlerOf(ApplyInPlaceCurrent), .declaration = "ApplyInPlace(source as Picture)"},
};

hostbind::ConstantRecord gConstants[] = {
    {"NTSC_PAL = 0"},
    {"ITU_R = 1"},
    {"AVERAGE = 2"},
    {"WEIGHTEDAVERAGE = 3"},
};

}  // namespace

hostbind::ClassRecord gGrayscaleClass = {
    .version = hostbind::kRecordVersion,
    .name = "GrayscaleEffect",
    .superName = "MPImageFilter",
    .dataSize = sizeof(GrayscaleData),
    .constructor = HandlerOf(Construct),
    .destructor = HandlerOf(Destruct),
    .properties = gProperties,
    .propertyCount = hostbind::CountOf(gProperties),
    .methods = gMethods,
    .methodCount = hostbind::CountOf(gMethods),
    .interfaces = "IGraphicsEffect,IGraphicsEffectInPlace",
    .constants = gConstants,
    .constantCount = hostbind::CountOf(gConstants),
};

}  // namespace lumatone
