// Sizes and places as apply's options give them: a side in pixels or as a
// percentage, a side left out that follows the other, and a place counted from an
// edge or the centre. Plain arithmetic, apart from the pictures; every value out
// of range is a CommandError that names the range.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

namespace plughost {

using Size = std::pair<int32_t, int32_t>;  // width, height

// One side as given: left out, in pixels, or a percentage of a reference side.
struct Side {
  enum class Unit { None, Pixels, Percent };
  Unit unit = Unit::None;
  double value = 0;  // whole pixels, or a percentage above 0
};

struct SizeSpec {
  Side width, height;
};

// "N" or "P%"; what names the option in messages.
Side ParseSide(const std::string& text, const std::string& what);
// "WxH" or "W,H", one side of which may be left out ("Wx", "xH"), or percentages:
// "P%" (both sides), "P%xQ%". Pixels and percentages are not mixed in one text.
SizeSpec ParseSize(const std::string& text, const std::string& what);

// A picture's new size, as ImageMagick's -resize takes one side: a side left out
// keeps the aspect ratio (the other side's scale, rounded to nearest, halves up,
// at least 1); a percentage is rounded the same way. Pixels are 1 to 32767, and
// the result must be a picture plughost handles. At least one side is given;
// what begins the messages about a side.
Size ScaledSize(const SizeSpec& spec, Size from, const std::string& what);

// The part of a fill that a blend covers, from its top left corner: a side left
// out is the fill's own; pixels are 1 to the fill's side, percentages above 0 up
// to 100.
Size CoveredSize(const SizeSpec& spec, Size fill, const std::string& what);

// Where a blend's fill goes, as ImageMagick's -gravity with -geometry +X+Y:
// horizontal and vertical are -1 (west, north), 0 (the centre) or 1 (east,
// south), and the offset counts from that edge into the picture (from the centre
// to the right and down).
struct Gravity {
  int horizontal = -1;
  int vertical = -1;
};
// north-west, north, north-east, west, center, east, south-west, south,
// south-east; any case, with or without the hyphen ("NorthWest", "centre" too).
Gravity ParseGravity(const std::string& text, const std::string& what);
// The fill's top left corner on a picture of size `picture` for a covered area of
// size `covered`; sums beyond 32 bits are clamped (such a fill covers nothing).
std::pair<int32_t, int32_t> Place(Gravity gravity, std::pair<int32_t, int32_t> offset, Size picture,
                                  Size covered);

}  // namespace plughost
