// Entry point of the channel library: "ImageChannel", then "ImageChannelMixer",
// whose superclass "MPImageFilter" lumatone registers (lumatone must be loaded
// first; without it the host refuses the mixer and registers the channel alone).
#include <cstring>

#include "lumamix/classes.h"

namespace lumamix {
namespace {

hostbind::Resolver gHostResolver = nullptr;

// The host's resolver, less REALLockPictureDescription: this library asks for
// picture descriptions through lockPictureDescription only.
void* Resolve(const char* entryName) {
  if (gHostResolver == nullptr || std::strcmp(entryName, "REALLockPictureDescription") == 0)
    return nullptr;
  return gHostResolver(entryName);
}

}  // namespace
}  // namespace lumamix

extern "C" HOSTBIND_EXPORT void REALPluginMain(hostbind::Resolver resolver) {
  using namespace hostbind;
  using namespace lumamix;
  gHostResolver = resolver;
  BeginPlugin(Resolve);
  if (!PassesGate(Gate::Picture)) return;
  ResolveNow({Entry::REALLockObject, Entry::REALUnlockObject});
  ResetCaches();  // the "ImageChannel" and "Picture" classes, the picture constructor
  RegisterClasses({&gChannelClass, &gMixerClass});
  gChannelType.Get();
}
