// "Animal": a base class whose handlers report their calls.
#include <cstddef>

#include "listener.h"

namespace {

// The layout is shared with the host: dataSize is the size of this struct, and "Legs" is reached
// by the offset of legs.
struct AnimalData {
  int32_t legs;
  int32_t constructed;
};

// Defined empty here because Data needs it to find a instance's data, and filled in by
// REALPluginMain before it is registered.
hostbind::ClassRecord gAnimalClass;

AnimalData* Data(hostbind::Ref self) {
  return hostbind::InstanceData<AnimalData>(self, gAnimalClass);
}

// Leaves "Legs" as the host handed it out, so tests see what a new object holds.
void Construct(hostbind::Ref self) {
  Data(self)->constructed = 1;
  probe::Tell("Animal constructor");
}
void Destruct(hostbind::Ref) {
  probe::Tell("Animal destructor");
}
// Runs for "Grow": the object comes first, then the declared parameter. It writes the same field
// that the "Legs" property reads.
void SetLegs(hostbind::Ref self, int32_t legs) {
  Data(self)->legs = legs;
}

hostbind::PropertyRecord gProperties[] = {
    {.name = "Legs",
     .type = "Integer",
     .getter = hostbind::kStored,
     .setter = hostbind::kStored,
     .offset = offsetof(AnimalData, legs)},
};
hostbind::MethodRecord gMethods[] = {
    {.handler = hostbind::HandlerOf(SetLegs), .declaration = "Grow(legs as Integer)"},
};

}  // namespace

PROBE_LISTENER_EXPORT

extern "C" HOSTBIND_EXPORT void REALPluginMain(hostbind::Resolver resolver) {
  using namespace hostbind;
  BeginPlugin(resolver);
  // The record keeps pointers to the property and method tables, which is why those have static
  // storage.
  gAnimalClass = {.version = kRecordVersion,
                  .name = "Animal",
                  .dataSize = sizeof(AnimalData),
                  .constructor = HandlerOf(Construct),
                  .destructor = HandlerOf(Destruct),
                  .properties = gProperties,
                  .propertyCount = CountOf(gProperties),
                  .methods = gMethods,
                  .methodCount = CountOf(gMethods),
                  .interfaces = ""};
  RegisterClasses({&gAnimalClass});
}
