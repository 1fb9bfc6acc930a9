// "Point", "Rect" and "UInt8Range" driven through our host: objects with and
// without a constructor call, every constructor, property and method with values
// across the 32-bit range (wrapping sums), nil object arguments, new objects from
// Clone, Operator_Add and Union. A plain model of each object is the reference
// for every field and every result after every call; books after every input.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "fuzz/fuzz_support.h"

namespace {

using fuzz::Input;
using host::Ref;

// Adds in unsigned arithmetic because signed overflow is undefined in C++, while the model has to
// wrap: 2147483647 plus 1 gives -2147483648.
int32_t Add(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
int32_t Sub(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}

// Instance data as the host hands it out before any constructor writes it.
constexpr int32_t kFresh32 = static_cast<int32_t>(0x01010101u * host::kNewDataFill);

// Pairs one live object with the values its fields should have. The initial v describes an object
// no constructor has touched; RangeStep replaces it, since range bounds are single bytes. Owned
// makes a Shape movable but not copyable, so each reference is dropped once.
struct Shape {
  host::Owned ref;
  int32_t v[4] = {kFresh32, kFresh32, kFresh32, kFresh32};  // x y / L T R B / min max
};

// A push_back may reallocate a vector, so a Shape pointer from Pick must not be used after its
// pool has grown. Destroying the pools drops the references they hold.
struct Pools {
  std::vector<Shape> points, rects, ranges;
};

constexpr const char* kRectFields[4] = {"Left", "Top", "Right", "Bottom"};

// Reads the object back through its properties and compares it with the model. The kind is 0 for
// Point, 1 for Rect and 2 for UInt8Range, and tells how much of v is in use.
void Expect(const Shape& s, int kind) {
  Ref r = s.ref.get();
  if (kind == 0) {
    FUZZ_CHECK(host::Get<int32_t>(r, "x") == s.v[0] && host::Get<int32_t>(r, "y") == s.v[1],
               "Point fields");
  } else if (kind == 1) {
    for (int i = 0; i < 4; ++i)
      FUZZ_CHECK(host::Get<int32_t>(r, kRectFields[i]) == s.v[i], "Rect %s: %d, expected %d",
                 kRectFields[i], host::Get<int32_t>(r, kRectFields[i]), s.v[i]);
    // Width and Height have no slot in the model; they must equal the wrapped edge differences.
    // Left -2147483648 with Right 2147483647 gives a Width of -1.
    FUZZ_CHECK(host::Get<int32_t>(r, "Width") == Sub(s.v[2], s.v[0]) &&
                   host::Get<int32_t>(r, "Height") == Sub(s.v[3], s.v[1]),
               "Rect Width/Height");
  } else {
    const uint8_t mn = host::Get<uint8_t>(r, "Minimum"), mx = host::Get<uint8_t>(r, "Maximum");
    FUZZ_CHECK(mn == s.v[0] && mx == s.v[1], "UInt8Range %d..%d, expected %d..%d", mn, mx, s.v[0],
               s.v[1]);
  }
}

// A model taken from the object itself, after a call whose effect is not
// fixed in advance.
void Resync(Shape& s, int kind) {
  Ref r = s.ref.get();
  if (kind == 0) {
    s.v[0] = host::Get<int32_t>(r, "x");
    s.v[1] = host::Get<int32_t>(r, "y");
  } else if (kind == 1) {
    for (int i = 0; i < 4; ++i) s.v[i] = host::Get<int32_t>(r, kRectFields[i]);
  } else {
    s.v[0] = host::Get<uint8_t>(r, "Minimum");
    s.v[1] = host::Get<uint8_t>(r, "Maximum");
  }
}

// Compares the edges directly, as a wrapped width could have the wrong sign: Left -2000000000 and
// Right 2000000000 subtract to -294967296, yet the rectangle is not empty. Equal edges count as
// empty.
bool Empty(const Shape& r) {
  return !(r.v[2] > r.v[0] && r.v[3] > r.v[1]);
}
// All four edges are inside, so the rectangle 0,0,0,0 contains the point (0,0) even though Empty
// holds for it.
bool Contains(const Shape& r, int32_t x, int32_t y) {
  return r.v[0] <= x && x <= r.v[2] && r.v[1] <= y && y <= r.v[3];
}

// An object of the pool, or nil now and then.
Shape* Pick(Input& in, std::vector<Shape>& pool) {
  // An empty pool must be ruled out first, since the modulo below would divide by zero.
  if (pool.empty() || in.Byte() % 12 == 0) return nullptr;
  return &pool[in.Byte() % pool.size()];
}
// The reference is borrowed: the Shape still owns it, so callers must not drop it.
Ref RefOf(Shape* s) {
  return s == nullptr ? nullptr : s->ref.get();
}

// Takes over the caller's reference to made and checks the new object before it joins the pool.
// Only n values are copied; for a Point, v[2] and v[3] keep their fill and are not compared.
void Adopt(std::vector<Shape>& pool, Ref made, const int32_t* v, int n, int kind) {
  FUZZ_CHECK(made != nullptr, "no new object");
  Shape s;
  s.ref = host::Owned{made};
  std::copy_n(v, n, s.v);
  Expect(s, kind);
  pool.push_back(std::move(s));
}

// A nil pick adds an object without a constructor call, so later steps also meet fields that still
// hold the host's fill. Otherwise one operation runs on both object and model.
void PointStep(Input& in, Pools& p) {
  Shape* s = Pick(in, p.points);
  if (s == nullptr) {
    Shape fresh;
    fresh.ref = host::Owned{host::New("Point")};
    p.points.push_back(std::move(fresh));
    return;
  }
  Ref r = s->ref.get();
  switch (in.Byte() % 6) {
    case 0:
      host::Call(r, "Constructor()");
      s->v[0] = s->v[1] = 0;
      break;
    case 1:
      s->v[0] = in.Integer(-50, 50);
      s->v[1] = in.Integer(-50, 50);
      host::Call(r, "Constructor(x as Integer,y as Integer)", s->v[0], s->v[1]);
      break;
    case 2: {
      Shape* o = Pick(in, p.points);
      Ref sum = host::Call<Ref>(r, "Operator_Add(rval as Point) as Point", RefOf(o));
      if (o == nullptr) {
        // The result for a nil operand is not compared; the temporary Owned drops the reference at
        // once, so the books still balance.
        host::Owned{sum};
        break;
      }
      // Both picks may be the same Shape, in which case each coordinate is doubled.
      const int32_t v[2] = {Add(s->v[0], o->v[0]), Add(s->v[1], o->v[1])};
      Adopt(p.points, sum, v, 2, 0);
      return;  // the pool may have moved
    }
    case 3: {
      const int32_t v[2] = {s->v[0], s->v[1]};
      Adopt(p.points, host::Get<Ref>(r, "Clone"), v, 2, 0);
      return;
    }
    default: {
      const int i = in.Bool();
      s->v[i] = in.Integer(-50, 50);
      host::Set<int32_t>(r, i == 0 ? "x" : "y", s->v[i]);
    }
  }
  // Both coordinates are compared after any operation, so a setter that disturbs the other one is
  // caught.
  Expect(*s, 0);
}

// Same scheme as PointStep, with point arguments drawn from the points pool. The cases that adopt
// a new Rect return early, because s and v may dangle once the rects pool has grown.
void RectStep(Input& in, Pools& p) {
  Shape* s = Pick(in, p.rects);
  if (s == nullptr) {
    Shape fresh;
    fresh.ref = host::Owned{host::New("Rect")};
    p.rects.push_back(std::move(fresh));
    return;
  }
  Ref r = s->ref.get();
  int32_t* v = s->v;
  switch (in.Byte() % 12) {
    case 0:
      host::Call(r, "Constructor()");
      std::fill(v, v + 4, 0);
      break;
    case 1:
      // The corners are not sorted: x1 of 10 with x2 of 4 is expected to stay Left 10, Right 4, an
      // empty rectangle.
      for (int i = 0; i < 4; ++i) v[i] = in.Integer(-30, 30);
      host::Call(r, "Constructor(x1 as Integer,y1 as Integer,x2 as Integer,y2 as Integer)", v[0],
                 v[1], v[2], v[3]);
      break;
    case 2: {
      Shape *a = Pick(in, p.points), *b = Pick(in, p.points);
      host::Call(r, "Constructor(p1 as Point,p2 as Point)", RefOf(a), RefOf(b));
      if (a == nullptr || b == nullptr) {
        // With a nil corner the outcome is not predicted, so the model is read from the object.
        // The Expect below then still tests Width and Height against those edges.
        Resync(*s, 1);
      } else {
        v[0] = a->v[0], v[1] = a->v[1], v[2] = b->v[0], v[3] = b->v[1];
      }
      break;
    }
    case 3: {
      const int32_t dx = in.Integer(-20, 20), dy = in.Integer(-20, 20);
      host::Call(r, "Offset(dx as Integer, dy as Integer)", dx, dy);
      v[0] = Add(v[0], dx), v[2] = Add(v[2], dx), v[1] = Add(v[1], dy), v[3] = Add(v[3], dy);
      break;
    }
    case 4: {
      const int32_t x = in.Integer(-20, 20), y = in.Integer(-20, 20);
      host::Call(r, "Inset(x as Integer, y as Integer)", x, y);
      // Insetting 0,0,10,10 by 3,2 gives 3,2,7,8. Negative amounts grow the rectangle.
      v[0] = Add(v[0], x), v[2] = Sub(v[2], x), v[1] = Add(v[1], y), v[3] = Sub(v[3], y);
      // An inset that leaves nothing resets all four edges: 0,0,10,10 inset by 5,0 becomes
      // 5,0,5,10, which is empty, and so 0,0,0,0.
      if (Empty(*s)) std::fill(v, v + 4, 0);
      break;
    }
    case 5: {
      const int32_t x = in.Integer(-30, 30), y = in.Integer(-30, 30);
      FUZZ_CHECK(host::Call<bool>(r, "Contains(x as Integer, y as Integer) as Boolean", x, y) ==
                     Contains(*s, x, y),
                 "Contains(%d, %d)", x, y);
      break;
    }
    case 6: {
      Shape* pt = Pick(in, p.points);
      const bool got = host::Call<bool>(r, "Contains(pt as Point) as Boolean", RefOf(pt));
      // The answer for a nil point is left open, but the call must still leave the rectangle
      // unchanged, which the final Expect checks.
      if (pt != nullptr) FUZZ_CHECK(got == Contains(*s, pt->v[0], pt->v[1]), "Contains(pt)");
      break;
    }
    case 7:
      FUZZ_CHECK(host::Call<bool>(r, "IsEmpty() as Boolean") == Empty(*s), "IsEmpty");
      break;
    case 8: {
      Shape* o = Pick(in, p.rects);
      const bool got = host::Call<bool>(r, "Equal(r2 as Rect) as Boolean", RefOf(o));
      // Equality is by edges, so two empty rectangles with different edges are unequal.
      if (o != nullptr) FUZZ_CHECK(got == std::equal(v, v + 4, o->v), "Rect Equal");
      break;
    }
    case 9: {
      Shape* o = Pick(in, p.rects);
      Ref u = host::Call<Ref>(r, "Union(r2 as Rect) as Rect", RefOf(o));
      if (o == nullptr) {
        host::Owned{u};
        break;
      }
      // Empty rectangles get no special treatment: 0,0,0,0 united with 5,5,9,9 gives 0,0,9,9.
      const int32_t w[4] = {std::min(v[0], o->v[0]), std::min(v[1], o->v[1]),
                            std::max(v[2], o->v[2]), std::max(v[3], o->v[3])};
      Adopt(p.rects, u, w, 4, 1);
      return;
    }
    case 10: {
      const int32_t w[4] = {v[0], v[1], v[2], v[3]};
      Adopt(p.rects, host::Get<Ref>(r, "Clone"), w, 4, 1);
      return;
    }
    default: {
      const int i = in.Byte() % 6;
      const int32_t value = in.Integer(-30, 30);
      if (i < 4) {
        host::Set<int32_t>(r, kRectFields[i], value);
        v[i] = value;
      } else if (i == 4) {
        host::Set<int32_t>(r, "Width", value);
        // Setting Width keeps Left and moves Right: Left 10 with Width -3 puts Right at 7. Height
        // does the same with Top and Bottom.
        v[2] = Add(v[0], value);
      } else {
        host::Set<int32_t>(r, "Height", value);
        v[3] = Add(v[1], value);
      }
    }
  }
  Expect(*s, 1);
}

// Once a range is built, the model keeps minimum <= maximum: the constructor and both setters
// clamp the incoming value instead of moving the other bound.
void RangeStep(Input& in, Pools& p) {
  Shape* s = Pick(in, p.ranges);
  if (s == nullptr) {
    Shape fresh;
    fresh.ref = host::Owned{host::New("UInt8Range")};
    // Each bound is one byte, so a fresh range reads as the fill byte itself, not as the four-byte
    // kFresh32.
    fresh.v[0] = fresh.v[1] = host::kNewDataFill;
    p.ranges.push_back(std::move(fresh));
    return;
  }
  Ref r = s->ref.get();
  switch (in.Byte() % 5) {
    case 0:
      host::Call(r, "Constructor()");
      s->v[0] = s->v[1] = 0;
      break;
    case 1: {
      const uint8_t mn = in.Byte(), mx = in.Byte();
      host::Call(r, "Constructor(minimum as UInt8,maximum as UInt8)", mn, mx);
      s->v[0] = mn;
      // A maximum below the minimum is raised to it: (200, 50) becomes 200..200.
      s->v[1] = mx >= mn ? mx : mn;
      break;
    }
    case 2: {
      const uint8_t value = in.Byte();
      host::Set<uint8_t>(r, "Minimum", value);
      // The new minimum stops at the current maximum: on 10..20, setting 30 gives 20..20.
      s->v[0] = value <= s->v[1] ? value : s->v[1];
      break;
    }
    case 3: {
      const uint8_t value = in.Byte();
      host::Set<uint8_t>(r, "Maximum", value);
      // The mirror case: on 10..20, setting Maximum to 5 gives 10..10.
      s->v[1] = value >= s->v[0] ? value : s->v[0];
      break;
    }
    default: {
      Shape* o = Pick(in, p.ranges);
      const bool got = host::Call<bool>(r, "Equal(r2 as UInt8Range) as Boolean", RefOf(o));
      if (o != nullptr)
        FUZZ_CHECK(got == (s->v[0] == o->v[0] && s->v[1] == o->v[1]), "UInt8Range Equal");
    }
  }
  Expect(*s, 2);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  host::Host& h = fuzz::HostWith({"shapebase"});
  Input in(data, size);
  {
    // The inner scope ends before CheckBooks, so every reference held by the pools is dropped
    // before the books are compared.
    Pools pools;
    // At most 48 steps run per input, which also keeps each pool small enough for the single index
    // byte in Pick to reach every object.
    for (int calls = 0; calls < 48 && !in.Done(); ++calls, ++fuzz::CallCount()) {
      switch (in.Byte() % 3) {
        case 0:
          PointStep(in, pools);
          break;
        case 1:
          RectStep(in, pools);
          break;
        default:
          RangeStep(in, pools);
          break;
      }
    }
  }
  fuzz::CheckBooks(h);
  return 0;
}
