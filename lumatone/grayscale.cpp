// "GrayscaleEffect": e0 = e1 = e2 = y, y by the type: NTSC_PAL and ITU_R weigh
// the channels in 64-bit floating point; AVERAGE and every other type divide an
// integer sum. The type chooses the workers and their tables once per call.
#include "lumatone/tone_effect.h"

namespace lumatone {
namespace {

using hostbind::library::HandlerOf;

enum GrayscaleType : int32_t { kNtscPal = 0, kItuR = 1, kAverage = 2, kWeightedAverage = 3 };

struct Grayscale {
  struct Data {
    IgnoreAlphaWord ignoreAlpha;
    int32_t type = kAverage;  // "GrayscaleType"
    Ref mask;                 // "Mask"
  };
  struct Job {
    FilterJob head;
    double redWeight, greenWeight, blueWeight;  // types 0 and 1
    union {
      tone::GreyWeights weights;
      tone::GreySums sums;
    };
  };
  using Values = std::tuple<int32_t>;

  struct Weights {
    static void Plain(const tone::Row& row, const Job& job) {
      tone::GreyWeightsRow(row, job.weights);
    }
    static void Masked(const tone::Row& row, const Job& job) {
      tone::GreyWeightsMaskedRow(row, job.weights);
    }
  };
  struct Sums {
    static void Plain(const tone::Row& row, const Job& job) { tone::GreySumsRow(row, job.sums); }
    static void Masked(const tone::Row& row, const Job& job) {
      tone::GreySumsMaskedRow(row, job.sums);
    }
  };

  // Fills the job's weights or sums for the type and gives its workers; every
  // type is accepted.
  static ToneWorkers Prepare(Job& job, int32_t type) {
    switch (type) {
      case kNtscPal:
      case kItuR:
        if (type == kNtscPal) {
          job.redWeight = 0.299, job.greenWeight = 0.587, job.blueWeight = 0.114;
        } else {
          job.redWeight = 0.2125, job.greenWeight = 0.7154, job.blueWeight = 0.0721;
        }
        tone::BuildGreyWeights(job.weights, job.redWeight, job.greenWeight, job.blueWeight);
        return WorkersOf<Weights, Job>();
      case kAverage:
        tone::BuildGreyAverage(job.sums);
        break;
      default:  // WEIGHTEDAVERAGE and every other value
        tone::BuildGreyWeightedAverage(job.sums);
        break;
    }
    return WorkersOf<Sums, Job>();
  }
  static Values Current(const Data& data) { return {data.type}; }
};
static_assert(sizeof(void*) != 4 || sizeof(Grayscale::Data) == 12);
static_assert(sizeof(void*) != 4 || offsetof(Grayscale::Job, redWeight) == 64);

using Methods = ToneMethods<Grayscale, gGrayscaleClass>;

hostbind::PropertyRecord gProperties[] = {
    Methods::IgnoreAlphaProperty(),
    Methods::MaskProperty(),
    hostbind::Stored(settings::kGrayscaleType.property, "Integer", offsetof(Grayscale::Data, type)),
};

hostbind::MethodRecord gMethods[] = {
    {.handler = HandlerOf(Methods::Apply),
     .declaration =
         "Apply(source as Picture,grayscaleTypeValue as Integer,mask as Picture) as Picture"},
    {.handler = HandlerOf(Methods::ApplyInPlace),
     .declaration =
         "ApplyInPlace(source as Picture,grayscaleTypeValue as Integer,mask as Picture)"},
    Methods::ApplyCurrentMethod(),
    Methods::ApplyInPlaceCurrentMethod(),
};

hostbind::ConstantRecord gConstants[] = {
    {"NTSC_PAL = 0"},
    {"ITU_R = 1"},
    {"AVERAGE = 2"},
    {"WEIGHTEDAVERAGE = 3"},
};

}  // namespace

hostbind::ClassRecord gGrayscaleClass = [] {
  hostbind::ClassRecord record =
      Methods::Class(settings::kGrayscaleType.className, gProperties, gMethods);
  record.constants = gConstants;
  record.constantCount = hostbind::CountOf(gConstants);
  return record;
}();

}  // namespace lumatone
