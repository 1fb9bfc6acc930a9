// Entry point of the scale effect library. "ScaleEffect" names lumatone's
// "MPImageFilter" as its superclass, so lumatone must be loaded first; without
// it the host refuses the class and nothing else happens.
#include "lumascale/scale_effect.h"

extern "C" HOSTBIND_EXPORT void REALPluginMain(hostbind::Resolver resolver) {
  using namespace hostbind;
  using namespace lumascale;
  BeginPlugin(resolver);
  if (!PassesGate(Gate::Picture)) return;
  ResolveNow({Entry::REALUnlockObject, Entry::REALLockPictureDescription});
  ResetCaches();  // the "Picture" class and constructor
  SetFlag4({&gScaleClass});
  RegisterClasses({&gScaleClass});
}
