// "Point": a point with integer coordinates.
#include <cstddef>

#include "shapebase/classes.h"
#include "shapebase/geometry.h"

namespace shapebase {
namespace {

using hostbind::kFlag4;
using hostbind::Ref;
using hostbind::library::HandlerOf;

PointData* Data(Ref self) {
  return hostbind::InstanceData<PointData>(self, gPointClass);
}

// Both fields are overwritten, so it does not matter what the new object held before. When no
// object can be made, the nil goes back to the caller and no data is touched.
Ref NewPoint(PointData value) {
  Ref point = NewObjectOf(gPointType);
  if (point != nullptr) *Data(point) = value;
  return point;
}

void ConstructEmpty(Ref self) noexcept {
  *Data(self) = {0, 0};
}

void Construct(Ref self, int32_t x, int32_t y) noexcept {
  *Data(self) = {x, y};
}

// A nil operand gives nil instead of being read. Each coordinate wraps on its own: x 2147483647
// plus 1 gives -2147483648 and leaves y unaffected.
Ref OperatorAdd(Ref self, Ref rval) noexcept {
  if (rval == nullptr) return nullptr;
  const PointData a = *Data(self);
  const PointData b = *Data(rval);
  return NewPoint({WrapAdd(a.x, b.x), WrapAdd(a.y, b.y)});
}

// Registered below as a property getter without a setter, so it takes no arguments and each read
// asks for a new Point.
Ref Clone(Ref self) noexcept {
  return NewPoint(*Data(self));
}

hostbind::PropertyRecord gProperties[] = {
    hostbind::Stored("x", "Integer", offsetof(PointData, x), kFlag4),
    hostbind::Stored("y", "Integer", offsetof(PointData, y), kFlag4),
    {.name = "Clone", .type = "Point", .flags = kFlag4, .getter = HandlerOf(Clone)},
};

hostbind::MethodRecord gMethods[] = {
    {.handler = HandlerOf(ConstructEmpty), .declaration = "Constructor()", .flags = kFlag4},
    {.handler = HandlerOf(Construct),
     .declaration = "Constructor(x as Integer,y as Integer)",
     .flags = kFlag4},
    {.handler = HandlerOf(OperatorAdd),
     .declaration = "Operator_Add(rval as Point) as Point",
     .flags = kFlag4},
};

}  // namespace

// The name must match the one in gPointClass: NewPoint creates objects through this reference, and
// Data then reads them through that record.
hostbind::CachedClass gPointType{"Point"};

hostbind::ClassRecord gPointClass = {
    .version = hostbind::kRecordVersion,
    .name = "Point",
    .dataSize = sizeof(PointData),
    .properties = gProperties,
    .propertyCount = hostbind::CountOf(gProperties),
    .methods = gMethods,
    .methodCount = hostbind::CountOf(gMethods),
};

}  // namespace shapebase
