// Entry point of the geometry value types: no gate, nothing resolved at start.
#include "shapebase/classes.h"

extern "C" HOSTBIND_EXPORT void REALPluginMain(hostbind::Resolver resolver) {
  using namespace hostbind;
  using namespace shapebase;
  BeginPlugin(resolver);
  HostVersion();  // read, not tested: this library always registers
  ResetCaches();
  SetFlag4({&gPointClass, &gRectClass, &gRangeClass});
  RegisterClasses({&gPointClass, &gRectClass, &gRangeClass});
}
