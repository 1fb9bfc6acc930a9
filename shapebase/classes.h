// The class records of the library and the class references its handlers use.
#pragma once

#include "hostbind/plugin.h"
#include "hostbind/records.h"

namespace shapebase {

extern hostbind::ClassRecord gPointClass;
extern hostbind::ClassRecord gRectClass;
extern hostbind::ClassRecord gRangeClass;

extern hostbind::CachedClass gPointType;
extern hostbind::CachedClass gRectType;

// A new object of a cached class, or nil when the host yields no class
// reference or no object.
inline hostbind::Ref NewObjectOf(hostbind::CachedClass& type) {
  hostbind::Ref cls = type.Get();
  return cls == nullptr ? nullptr : hostbind::CreateInstance(cls);
}

}  // namespace shapebase
