// "InvertEffect": e_c = 255 - s_c.
#include "lumatone/tone_effect.h"

namespace lumatone {
namespace {

using hostbind::library::HandlerOf;

// The description ToneMethods needs. Values is an empty tuple, so Apply and ApplyInPlace take just
// self, source and mask, the order that the declarations below give the host.
struct Invert {
  struct Data {
    IgnoreAlphaWord ignoreAlpha;
    Ref mask;  // "Mask"
  };
  struct Job {
    FilterJob head;
  };
  using Values = std::tuple<>;

  // With nothing to fill in and no value to refuse, the workers always come back; a nil source,
  // tested earlier in Prepared, is the one refusal left.
  static ToneWorkers Prepare(Job&) { return WorkersOf<Invert, Job>(); }
  static Values Current(const Data&) { return {}; }
  static void Plain(const tone::Row& row, const Job&) { tone::InvertRow(row); }
  static void Masked(const tone::Row& row, const Job&) { tone::InvertMaskedRow(row); }
};
// The property records address Data by byte offset, so its size is pinned where pointers have 4
// bytes.
static_assert(sizeof(void*) != 4 || sizeof(Invert::Data) == 8);

using Methods = ToneMethods<Invert, gInvertClass>;

hostbind::PropertyRecord gProperties[] = {
    Methods::IgnoreAlphaProperty(),
    Methods::MaskProperty(),
};

hostbind::MethodRecord gMethods[] = {
    {.handler = HandlerOf(Methods::Apply),
     .declaration = "Apply(source as Picture,mask as Picture) as Picture"},
    {.handler = HandlerOf(Methods::ApplyInPlace),
     .declaration = "ApplyInPlace(source as Picture,mask as Picture)"},
    Methods::ApplyCurrentMethod(),
    Methods::ApplyInPlaceCurrentMethod(),
};

}  // namespace

hostbind::ClassRecord gInvertClass = Methods::Class(settings::kInvertClass, gProperties, gMethods);

}  // namespace lumatone
