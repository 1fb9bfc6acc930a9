// "Rect": a rectangle with integer edges, stored as given, never normalised.
#include <cstddef>

#include "shapebase/classes.h"
#include "shapebase/geometry.h"

namespace shapebase {
namespace {

using hostbind::kFlag4;
using hostbind::Ref;
using hostbind::library::HandlerOf;

RectData* Data(Ref self) {
  return hostbind::InstanceData<RectData>(self, gRectClass);
}
// A Point has its own record and layout, so its data must not be looked up through gRectClass.
// Callers rule out nil first.
const PointData* PointOf(Ref point) {
  return hostbind::InstanceData<PointData>(point, gPointClass);
}

Ref NewRect(const RectData& value) {
  Ref rect = NewObjectOf(gRectType);
  if (rect != nullptr) *Data(rect) = value;
  return rect;
}

void ConstructEmpty(Ref self) noexcept {
  *Data(self) = {0, 0, 0, 0};
}

void ConstructEdges(Ref self, int32_t x1, int32_t y1, int32_t x2, int32_t y2) noexcept {
  *Data(self) = {x1, y1, x2, y2};
}

// A nil point counts as (0, 0): a Constructor writes every edge, since before
// it runs the data is whatever the host gave the new object.
void ConstructPoints(Ref self, Ref p1, Ref p2) noexcept {
  const PointData a = p1 != nullptr ? *PointOf(p1) : PointData{0, 0};
  const PointData b = p2 != nullptr ? *PointOf(p2) : PointData{0, 0};
  *Data(self) = {a.x, a.y, b.x, b.y};
}

// Derived from the edges on each read and not clamped: left 10 and right 4 give -6.
int32_t GetWidth(Ref self) noexcept {
  return WrapSub(Data(self)->right, Data(self)->left);
}
// The left edge stays and the right one moves. A negative width is accepted: left 10 and value -3
// put right at 7, which makes the rectangle empty. Even if the sum wraps, GetWidth returns the
// value set, because its subtraction wraps back.
void SetWidth(Ref self, intptr_t, int32_t value) noexcept {
  Data(self)->right = WrapAdd(Data(self)->left, value);
}
int32_t GetHeight(Ref self) noexcept {
  return WrapSub(Data(self)->bottom, Data(self)->top);
}
// Works as SetWidth does, with the top edge fixed and the bottom one moving.
void SetHeight(Ref self, intptr_t, int32_t value) noexcept {
  Data(self)->bottom = WrapAdd(Data(self)->top, value);
}

void OffsetBy(Ref self, int32_t dx, int32_t dy) noexcept {
  Offset(*Data(self), dx, dy);
}
// A collapse loses the position: {0, 0, 10, 10} inset by (5, 2) has left and right both at 5, so
// it becomes all zeros, and insetting by (-5, -2) then gives {-5, -2, 5, 2}, not the old edges.
void InsetBy(Ref self, int32_t x, int32_t y) noexcept {
  Inset(*Data(self), x, y);
}

// Because the edges are inclusive, {3, 3, 3, 3} contains (3, 3) although IsEmpty is true for it.
// With left greater than right no point matches.
bool ContainsXY(Ref self, int32_t x, int32_t y) noexcept {
  return Data(self)->Contains(x, y);
}
bool ContainsPoint(Ref self, Ref pt) noexcept {
  return pt != nullptr && Data(self)->Contains(PointOf(pt)->x, PointOf(pt)->y);
}

bool IsEmpty(Ref self) noexcept {
  return Data(self)->IsEmpty();
}

// Empty rectangles get no special treatment: {0, 0, 0, 0} joined with {5, 5, 9, 9} gives {0, 0, 9,
// 9}. Neither operand changes, and a nil one gives nil.
Ref UnionWith(Ref self, Ref r2) noexcept {
  if (r2 == nullptr) return nullptr;
  return NewRect(Union(*Data(self), *Data(r2)));
}

// Compares the stored edges, not the area covered: {0, 0, 4, 4} and {4, 4, 0, 0} differ, as do two
// empty rectangles with different edges.
bool Equal(Ref self, Ref r2) noexcept {
  return r2 != nullptr && *Data(self) == *Data(r2);
}

Ref Clone(Ref self) noexcept {
  return NewRect(*Data(self));
}

// The edges have no handlers here, so assigning Left leaves Right alone and thereby changes Width,
// while assigning Width moves Right.
hostbind::PropertyRecord gProperties[] = {
    hostbind::Stored("Left", "Integer", offsetof(RectData, left), kFlag4),
    hostbind::Stored("Top", "Integer", offsetof(RectData, top), kFlag4),
    hostbind::Stored("Right", "Integer", offsetof(RectData, right), kFlag4),
    hostbind::Stored("Bottom", "Integer", offsetof(RectData, bottom), kFlag4),
    {.name = "Width",
     .type = "Integer",
     .flags = kFlag4,
     .getter = HandlerOf(GetWidth),
     .setter = HandlerOf(SetWidth)},
    {.name = "Height",
     .type = "Integer",
     .flags = kFlag4,
     .getter = HandlerOf(GetHeight),
     .setter = HandlerOf(SetHeight)},
    {.name = "Clone", .type = "Rect", .flags = kFlag4, .getter = HandlerOf(Clone)},
};

// Constructor and Contains appear more than once, told apart by their parameter lists, so each
// form needs its own handler with matching parameters after self.
hostbind::MethodRecord gMethods[] = {
    {.handler = HandlerOf(ConstructEmpty), .declaration = "Constructor()", .flags = kFlag4},
    {.handler = HandlerOf(ConstructEdges),
     .declaration = "Constructor(x1 as Integer,y1 as Integer,x2 as Integer,y2 as Integer)",
     .flags = kFlag4},
    {.handler = HandlerOf(ConstructPoints),
     .declaration = "Constructor(p1 as Point,p2 as Point)",
     .flags = kFlag4},
    {.handler = HandlerOf(OffsetBy),
     .declaration = "Offset(dx as Integer, dy as Integer)",
     .flags = kFlag4},
    {.handler = HandlerOf(InsetBy),
     .declaration = "Inset(x as Integer, y as Integer)",
     .flags = kFlag4},
    {.handler = HandlerOf(ContainsXY),
     .declaration = "Contains(x as Integer, y as Integer) as Boolean",
     .flags = kFlag4},
    {.handler = HandlerOf(ContainsPoint),
     .declaration = "Contains(pt as Point) as Boolean",
     .flags = kFlag4},
    {.handler = HandlerOf(IsEmpty), .declaration = "IsEmpty() as Boolean", .flags = kFlag4},
    {.handler = HandlerOf(UnionWith), .declaration = "Union(r2 as Rect) as Rect", .flags = kFlag4},
    {.handler = HandlerOf(Equal), .declaration = "Equal(r2 as Rect) as Boolean", .flags = kFlag4},
};

}  // namespace

hostbind::CachedClass gRectType{"Rect"};

hostbind::ClassRecord gRectClass = {
    .version = hostbind::kRecordVersion,
    .name = "Rect",
    .dataSize = sizeof(RectData),
    .properties = gProperties,
    .propertyCount = hostbind::CountOf(gProperties),
    .methods = gMethods,
    .methodCount = hostbind::CountOf(gMethods),
};

}  // namespace shapebase
