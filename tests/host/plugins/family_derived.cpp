// "Dog", a subclass of another library's "Animal": it finds the base's data
// directly in front of its own, as the picture libraries find their filter base.
#include <cstddef>
#include <cstring>

#include "listener.h"

namespace {

struct AnimalData {  // the base library's layout
  int32_t legs;
  int32_t constructed;
};

struct DogData {
  int32_t barks;
};

hostbind::ClassRecord gDogClass;

DogData* Data(hostbind::Ref self) {
  return hostbind::InstanceData<DogData>(self, gDogClass);
}
AnimalData* Base(hostbind::Ref self) {
  return reinterpret_cast<AnimalData*>(reinterpret_cast<char*>(Data(self)) - sizeof(AnimalData));
}

void Construct(hostbind::Ref self) {
  Data(self)->barks = 0;
  // The base's constructor has already run.
  probe::Tell(Base(self)->constructed == 1 ? "Dog constructor after base"
                                           : "Dog constructor first");
}
void Destruct(hostbind::Ref) {
  probe::Tell("Dog destructor");
}
int32_t LegsSeen(hostbind::Ref self) {
  return Base(self)->legs;
}
int32_t Bark(hostbind::Ref self) {
  return ++Data(self)->barks;
}

hostbind::MethodRecord gMethods[] = {
    {.handler = hostbind::HandlerOf(LegsSeen), .declaration = "LegsSeen() as Integer"},
    {.handler = hostbind::HandlerOf(Bark), .declaration = "Bark() as Integer"},
};

}  // namespace

PROBE_LISTENER_EXPORT

extern "C" HOSTBIND_EXPORT void REALPluginMain(hostbind::Resolver resolver) {
  using namespace hostbind;
  BeginPlugin(resolver);
  gDogClass = {.version = kRecordVersion,
               .name = "Dog",
               .superName = "Animal",
               .dataSize = sizeof(DogData),
               .constructor = HandlerOf(Construct),
               .destructor = HandlerOf(Destruct),
               .methods = gMethods,
               .methodCount = CountOf(gMethods),
               .interfaces = ""};
  RegisterClasses({&gDogClass});
}
