/*
 * Turns option text for sides, sizes and gravities into small structs, then resolves these against
 * real picture sizes into whole pixels. The two steps are apart because a percentage or a left-out
 * side has no pixel value until the reference size is known: ParseSize's result goes to ScaledSize
 * or CoveredSize, ParseGravity's to Place. Unit::None carries "left out" from one step to the
 * other. Pixel ranges are checked in the second step, where the limit may be the fill's own side.
 * No state is kept between calls.
 */
#include "plughost/geometry.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>

#include "plughost/files.h"
#include "plughost/image_io.h"
#include "plughost/options.h"

namespace plughost {
namespace {

// The first character must be a digit or a point because strtod would also take leading blanks, a
// sign, "inf" or "nan".
bool ParsePercent(const std::string& text, double& value) {
  if (text.size() < 2 || text.back() != '%') return false;
  const std::string number = text.substr(0, text.size() - 1);
  if (!std::isdigit(static_cast<unsigned char>(number[0])) && number[0] != '.') return false;
  char* end = nullptr;
  value = std::strtod(number.c_str(), &end);
  // The end check refuses trailing text, as in "50a%"; isfinite refuses a number too large for a
  // double, such as 1e999, which strtod returns as infinity.
  return end == number.c_str() + number.size() && std::isfinite(value);
}

// A side as given, or false when the text is neither a whole number nor a
// percentage; a percentage must be above 0.
bool TryParseSide(const std::string& text, Side& side, const std::string& what) {
  double value = 0;
  if (ParsePercent(text, value)) {
    // Thrown outside the try below, so this message reaches the user instead of becoming a plain
    // false.
    if (value <= 0) throw UsageError(what + ": a percentage must be above 0%, not " + text);
    side = {Side::Unit::Percent, value};
    return true;
  }
  try {
    // No range is checked here; CheckPixels does that once the limit is known.
    side = {Side::Unit::Pixels, static_cast<double>(ParseInteger(text, what))};
    return true;
  } catch (const CommandError&) {
    return false;
  }
}

// P% of a side, rounded to nearest (halves up), at least 1; far beyond any
// picture when P is huge, never beyond what int64_t holds.
int64_t PercentOf(double percent, int64_t side) {
  // 50% of 5 is 2.5, and floor(3.0) gives 3; 1% of 20 is 0.2, and floor(0.7) gives 0, which the
  // clamp raises to 1.
  const double exact = std::floor(percent * static_cast<double>(side) / 100.0 + 0.5);
  // The clamp must come before the cast: converting a double that int64_t cannot hold is
  // undefined, and a huge percentage may even make the product infinite.
  return static_cast<int64_t>(std::clamp(exact, 1.0, 1e15));
}

// numerator / denominator rounded to nearest, halves up, at least 1 (all positive).
int64_t RoundedRatio(int64_t numerator, int64_t denominator) {
  // Adding half the denominator in whole numbers avoids floating point: 5 / 2 becomes (10 + 2) / 4
  // = 3.
  return std::max<int64_t>(1, (2 * numerator + denominator) / (2 * denominator));
}

// high is the limit compared with; range is its wording in the message, which may add whose limit
// it is.
void CheckPixels(const Side& side, int64_t high, const std::string& name, const std::string& range,
                 const std::string& what) {
  if (side.value < 1 || side.value > static_cast<double>(high))
    throw UsageError(what + ": " + name + " must be from 1 to " + range + ", not " +
                     std::to_string(static_cast<int64_t>(side.value)));
}

// "North-West", "north_west" and "NORTH WEST" all become "northwest", the spelling of
// ParseGravity's table.
std::string Squeezed(const std::string& text) {
  std::string squeezed;
  for (char c : text)
    if (c != '-' && c != '_' && c != ' ')
      squeezed += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return squeezed;
}

// A plain cast could wrap a far-off place round to one inside the picture.
int32_t Clamped(int64_t value) {
  return static_cast<int32_t>(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX));
}

// One coordinate: from the near edge, from the centre (ImageMagick halves each
// size on its own) or from the far edge.
int64_t Coordinate(int edge, int64_t offset, int64_t picture, int64_t covered) {
  // With a picture side of 100, 30 covered and an offset of 5, the three cases give 5, 50 - 15 + 5
  // = 40 and 100 - 30 - 5 = 65. Halving apart matters for odd sizes: 4 and 3 give 2 - 1 = 1, where
  // (4 - 3) / 2 would give 0.
  if (edge < 0) return offset;
  if (edge == 0) return picture / 2 - covered / 2 + offset;
  return picture - covered - offset;
}

}  // namespace

Side ParseSide(const std::string& text, const std::string& what) {
  Side side;
  if (!TryParseSide(text, side, what))
    throw UsageError(what +
                     " must be a whole number of pixels or a percentage such as 50%, not \"" +
                     text + '"');
  return side;
}

SizeSpec ParseSize(const std::string& text, const std::string& what) {
  const std::string usage =
      what + " must be WxH, Wx, xH or a percentage such as 50%, not \"" + text + '"';
  const size_t split = text.find_first_of("xX,");
  SizeSpec spec;
  if (split == std::string::npos) {
    // A bare number is refused because it does not say which side it means; a bare percentage
    // applies to both.
    if (!TryParseSide(text, spec.width, what) || spec.width.unit != Side::Unit::Percent)
      throw UsageError(usage);
    spec.height = spec.width;
    return spec;
  }
  const std::string left = text.substr(0, split), right = text.substr(split + 1);
  // An empty half keeps Unit::None, so "640x" leaves the height to follow the width; "x" alone
  // gives neither side and is refused.
  if ((left.empty() && right.empty()) || (!left.empty() && !TryParseSide(left, spec.width, what)) ||
      (!right.empty() && !TryParseSide(right, spec.height, what)))
    throw UsageError(usage);
  if (spec.width.unit != Side::Unit::None && spec.height.unit != Side::Unit::None &&
      spec.width.unit != spec.height.unit)
    throw UsageError(what + ": give both sides in pixels or both as percentages, not \"" + text +
                     '"');
  return spec;
}

Size ScaledSize(const SizeSpec& spec, Size from, const std::string& what) {
  const std::string range = std::to_string(kMaxSide);
  const auto resolve = [&](const Side& side, int64_t fromSide, const char* name) -> int64_t {
    if (side.unit == Side::Unit::Percent) return PercentOf(side.value, fromSide);
    // Above the limit is left to the size check below, which names every limit.
    if (side.value < 1) CheckPixels(side, kMaxSide, name, range, what);
    return static_cast<int64_t>(side.value);
  };
  const Side& w = spec.width;
  const Side& h = spec.height;
  // Sides given are resolved first, since a left-out side may be computed from the other's pixels.
  // For a 100 x 75 picture and "50x", the height is 75 * 50 / 100 = 37.5, rounded to 38.
  int64_t width = 0, height = 0;
  if (w.unit != Side::Unit::None) width = resolve(w, from.first, "the width");
  if (h.unit != Side::Unit::None) height = resolve(h, from.second, "the height");
  // A side left out takes the other's scale: the same percentage, or the ratio of
  // the pixels given to the side they replace.
  if (w.unit == Side::Unit::None)
    width = h.unit == Side::Unit::Percent ? PercentOf(h.value, from.first)
                                          : RoundedRatio(int64_t{from.first} * height, from.second);
  if (h.unit == Side::Unit::None)
    height = w.unit == Side::Unit::Percent ? PercentOf(w.value, from.second)
                                           : RoundedRatio(int64_t{from.second} * width, from.first);
  // A derived side can break the limit when the given one does not: 100 x 1000 scaled to a width
  // of 5000 needs a height of 50000. Passing this check also makes the narrowing casts below
  // lossless.
  try {
    CheckPictureSize(width, height, "the scaled size");
  } catch (const CommandError& error) {
    throw UsageError(error.what());  // a size asked for, out of range
  }
  return {static_cast<int32_t>(width), static_cast<int32_t>(height)};
}

Size CoveredSize(const SizeSpec& spec, Size fill, const std::string& what) {
  const auto resolve = [&](const Side& side, int32_t fillSide, const char* name,
                           const char* fillName) -> int32_t {
    switch (side.unit) {
      case Side::Unit::None:
        return fillSide;
      case Side::Unit::Percent:
        // PercentOf would otherwise return more than the fill has; 100% gives exactly fillSide.
        if (side.value > 100)
          throw UsageError(what + ": a percentage of the fill must be at most 100%");
        return static_cast<int32_t>(PercentOf(side.value, fillSide));
      case Side::Unit::Pixels:
        CheckPixels(side, fillSide, name,
                    std::to_string(fillSide) + " (the fill's " + fillName + ")", what);
        return static_cast<int32_t>(side.value);
    }
    return fillSide;
  };
  return {resolve(spec.width, fill.first, "the width", "width"),
          resolve(spec.height, fill.second, "the height", "height")};
}

Gravity ParseGravity(const std::string& text, const std::string& what) {
  // name (squeezed), horizontal edge, vertical edge
  static const struct {
    const char* name;
    int horizontal, vertical;
  } kGravities[] = {
      {"northwest", -1, -1}, {"north", 0, -1},    {"northeast", 1, -1}, {"west", -1, 0},
      {"center", 0, 0},      {"centre", 0, 0},    {"east", 1, 0},       {"southwest", -1, 1},
      {"south", 0, 1},       {"southeast", 1, 1},
  };
  const std::string name = Squeezed(text);
  for (const auto& gravity : kGravities)
    if (name == gravity.name) return {gravity.horizontal, gravity.vertical};
  throw UsageError(what +
                   " must be one of north-west, north, north-east, west, center, east, "
                   "south-west, south, south-east, not \"" +
                   text + '"');
}

// The axes are independent. The result may lie outside the picture: a centred area of 30 on a side
// of 10 starts at 5 - 15 = -10.
std::pair<int32_t, int32_t> Place(Gravity gravity, std::pair<int32_t, int32_t> offset, Size picture,
                                  Size covered) {
  return {Clamped(Coordinate(gravity.horizontal, offset.first, picture.first, covered.first)),
          Clamped(Coordinate(gravity.vertical, offset.second, picture.second, covered.second))};
}

}  // namespace plughost
