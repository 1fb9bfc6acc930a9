// "ColorFilterEffect": e2 = clamp(s2 + red), e1 = clamp(s1 + green),
// e0 = clamp(s0 + blue).
#include "lumatone/tone_effect.h"

namespace lumatone {
namespace {

using hostbind::kFlag4;
using hostbind::library::HandlerOf;

struct ColorFilter {
  struct Data {
    IgnoreAlphaWord ignoreAlpha;
    int32_t red;    // "Red"
    int32_t green;  // "Green"
    int32_t blue;   // "Blue"
    Ref mask;       // "Mask"
  };
  struct Job {
    FilterJob head;
    tone::AddValues add;
  };
  using Values = std::tuple<int32_t, int32_t, int32_t>;

  // Each amount is checked before the job is touched: red 256 is outside -255..255, so an empty
  // ToneWorkers comes back and job.add keeps what it held.
  static ToneWorkers Prepare(Job& job, int32_t red, int32_t green, int32_t blue) {
    if (!Accepts(settings::kColorFilterRed, red) || !Accepts(settings::kColorFilterGreen, green) ||
        !Accepts(settings::kColorFilterBlue, blue))
      return {};
    // Channel 0 is blue, so the amounts go in the reverse of the parameter order: red 10, green
    // 20, blue 30 are stored as {30, 20, 10}.
    job.add = {blue, green, red};
    return WorkersOf<ColorFilter, Job>();
  }
  // The order must be that of Prepare's parameters. All three are int32_t, so a swap would still
  // compile and shift the wrong channel.
  static Values Current(const Data& data) { return {data.red, data.green, data.blue}; }
  static void Plain(const tone::Row& row, const Job& job) { tone::AddRow(row, job.add); }
  static void Masked(const tone::Row& row, const Job& job) { tone::AddMaskedRow(row, job.add); }
};
// In 32-bit builds: 4 bytes for the alpha word, 12 for the three amounts and 4 for the mask
// reference.
static_assert(sizeof(void*) != 4 || sizeof(ColorFilter::Data) == 20);

using Methods = ToneMethods<ColorFilter, gColorFilterClass>;
using Data = ColorFilter::Data;

hostbind::PropertyRecord gProperties[] = {
    Methods::IgnoreAlphaProperty(),
    Methods::MaskProperty(),
    hostbind::Stored(settings::kColorFilterRed.property, "Integer", offsetof(Data, red)),
    hostbind::Stored(settings::kColorFilterGreen.property, "Integer", offsetof(Data, green)),
    hostbind::Stored(settings::kColorFilterBlue.property, "Integer", offsetof(Data, blue)),
};

// The Integers in both declarations keep the red, green, blue order of Values and Prepare.
hostbind::MethodRecord gMethods[] = {
    {.handler = HandlerOf(Methods::Apply),
     .declaration = "Apply(source as Picture,red as Integer, green as Integer, blue as "
                    "Integer,mask as Picture) as Picture",
     .flags = kFlag4},
    {.handler = HandlerOf(Methods::ApplyInPlace),
     .declaration = "ApplyInPlace(source as Picture, red as Integer, green as Integer, blue as "
                    "Integer,mask as Picture)",
     .flags = kFlag4},
    Methods::ApplyCurrentMethod(),
    Methods::ApplyInPlaceCurrentMethod(),
};

}  // namespace

hostbind::ClassRecord gColorFilterClass =
    Methods::Class(settings::kColorFilterRed.className, gProperties, gMethods);

}  // namespace lumatone
