// The value types' data and arithmetic, free of the host. Integer arithmetic
// wraps around in 32 bits, as the host language's does.
#pragma once

#include <algorithm>
#include <cstdint>

namespace shapebase {

inline int32_t WrapAdd(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

inline int32_t WrapSub(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}

struct PointData {
  int32_t x;
  int32_t y;
};

// Edges are stored as given and never sorted.
struct RectData {
  int32_t left;
  int32_t top;
  int32_t right;
  int32_t bottom;

  bool IsEmpty() const { return !(right > left && bottom > top); }
  // Every edge belongs to the rectangle, the right and bottom ones included.
  bool Contains(int32_t x, int32_t y) const {
    return left <= x && x <= right && top <= y && y <= bottom;
  }
  bool operator==(const RectData&) const = default;
};

inline void Offset(RectData& r, int32_t dx, int32_t dy) {
  r.left = WrapAdd(r.left, dx);
  r.right = WrapAdd(r.right, dx);
  r.top = WrapAdd(r.top, dy);
  r.bottom = WrapAdd(r.bottom, dy);
}

// Moves the edges inwards (outwards for negative values); an empty result
// collapses to all zeros.
inline void Inset(RectData& r, int32_t x, int32_t y) {
  r.left = WrapAdd(r.left, x);
  r.right = WrapSub(r.right, x);
  r.top = WrapAdd(r.top, y);
  r.bottom = WrapSub(r.bottom, y);
  if (r.IsEmpty()) r = {0, 0, 0, 0};
}

inline RectData Union(const RectData& a, const RectData& b) {
  return {std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
          std::max(a.bottom, b.bottom)};
}

// Minimum never exceeds Maximum.
struct RangeData {
  uint8_t minimum;
  uint8_t maximum;
};

}  // namespace shapebase
