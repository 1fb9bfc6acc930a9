// "UInt8Range": a range of byte values; every constructor and setter keeps
// Minimum <= Maximum.
#include <cstddef>

#include "shapebase/classes.h"
#include "shapebase/geometry.h"

namespace shapebase {
namespace {

using hostbind::kFlag4;
using hostbind::Ref;
using hostbind::library::HandlerOf;

RangeData* Data(Ref self) {
  return hostbind::InstanceData<RangeData>(self, gRangeClass);
}

void ConstructEmpty(Ref self) noexcept {
  *Data(self) = {0, 0};
}

// The minimum wins.
void Construct(Ref self, uint8_t minimum, uint8_t maximum) noexcept {
  *Data(self) = {minimum, maximum >= minimum ? maximum : minimum};
}

uint8_t GetMinimum(Ref self) noexcept {
  return Data(self)->minimum;
}
// A value above the maximum stops there and does not push the maximum up: 10..20 with Minimum set
// to 30 becomes 20..20. Order therefore matters to callers: from 0..0, Maximum must be raised
// before Minimum, or the new minimum is cut to 0.
void SetMinimum(Ref self, intptr_t, uint8_t value) noexcept {
  RangeData& r = *Data(self);
  r.minimum = value <= r.maximum ? value : r.maximum;
}

uint8_t GetMaximum(Ref self) noexcept {
  return Data(self)->maximum;
}
// The mirror case: 10..20 with Maximum set to 5 becomes 10..10, and the minimum stays.
void SetMaximum(Ref self, intptr_t, uint8_t value) noexcept {
  RangeData& r = *Data(self);
  r.maximum = value >= r.minimum ? value : r.minimum;
}

bool Equal(Ref self, Ref r2) noexcept {
  return r2 != nullptr && Data(self)->minimum == Data(r2)->minimum &&
         Data(self)->maximum == Data(r2)->maximum;
}

// Both bounds go through handlers instead of hostbind::Stored, because a direct write to the field
// would skip the clamping and could leave the minimum above the maximum.
hostbind::PropertyRecord gProperties[] = {
    {.name = "Minimum",
     .type = "UInt8",
     .flags = kFlag4,
     .getter = HandlerOf(GetMinimum),
     .setter = HandlerOf(SetMinimum)},
    {.name = "Maximum",
     .type = "UInt8",
     .flags = kFlag4,
     .getter = HandlerOf(GetMaximum),
     .setter = HandlerOf(SetMaximum)},
};

hostbind::MethodRecord gMethods[] = {
    {.handler = HandlerOf(ConstructEmpty), .declaration = "Constructor()", .flags = kFlag4},
    {.handler = HandlerOf(Construct),
     .declaration = "Constructor(minimum as UInt8,maximum as UInt8)",
     .flags = kFlag4},
    {.handler = HandlerOf(Equal),
     .declaration = "Equal(r2 as UInt8Range) as Boolean",
     .flags = kFlag4},
};

}  // namespace

// No handler here creates a range object, so this class has no CachedClass beside its record, as
// Point and Rect do.
hostbind::ClassRecord gRangeClass = {
    .version = hostbind::kRecordVersion,
    .name = "UInt8Range",
    .dataSize = sizeof(RangeData),
    .properties = gProperties,
    .propertyCount = hostbind::CountOf(gProperties),
    .methods = gMethods,
    .methodCount = hostbind::CountOf(gMethods),
};

}  // namespace shapebase
