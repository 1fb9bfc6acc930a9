// Entry point of the picture effects library, its modules "LumoraError" and
// "LumoraUtilities", and the registration order of its classes.
#include "lumatone/blend/blend_table.h"
#include "lumatone/classes.h"
#include "pictures/picture_access.h"

namespace lumatone {
namespace {

using hostbind::kModuleMethodFlags;
using hostbind::library::HandlerOf;

// A module method belongs to no object, so these two handlers take no self, unlike those of the
// effect classes.
Ref EnsurePictureBitsMethod(Ref source, int32_t depth) noexcept {
  return pictures::ConvertPicture(source, depth, pictures::DepthAcceptance::Exact);
}

Ref EnsurePictureCompatibleMethod(Ref source) noexcept {
  return pictures::ConvertPicture(source, 32, pictures::DepthAcceptance::Depth24Or32);
}

// The host gets these as text, with no link to the C++ codes stored in errorCode, such as
// kIllegalInputParameter. A number changed on one side must be changed on the other.
hostbind::ConstantRecord gErrorConstants[] = {
    {"NO_ERROR = 0"},
    {"INVALID_MASK = 1"},
    {"INVALID_SOURCE_IMAGE = 2"},
    {"UNABLE_TO_CREATE_DESTINATION = 3"},
    {"ILLEGAL_INPUT_PARAMETER = 4"},
};

hostbind::MethodRecord gUtilityMethods[] = {
    {.handler = HandlerOf(EnsurePictureBitsMethod),
     .declaration = "EnsurePictureBits(src as Picture,depth as Integer) as Picture",
     .flags = kModuleMethodFlags},
    {.handler = HandlerOf(EnsurePictureCompatibleMethod),
     .declaration = "EnsurePictureCompatible(src as Picture) as Picture",
     .flags = kModuleMethodFlags},
};

}  // namespace

hostbind::ModuleRecord gErrorModule = {
    .version = hostbind::kRecordVersion,
    .name = "LumoraError",
    .constants = gErrorConstants,
    .constantCount = hostbind::CountOf(gErrorConstants),
};

hostbind::ModuleRecord gUtilitiesModule = {
    .version = hostbind::kRecordVersion,
    .name = "LumoraUtilities",
    .methods = gUtilityMethods,
    .methodCount = hostbind::CountOf(gUtilityMethods),
};

}  // namespace lumatone

extern "C" HOSTBIND_EXPORT void REALPluginMain(hostbind::Resolver resolver) {
  using namespace hostbind;
  using namespace lumatone;
  // Hands over the host's resolver first, because the entry lookups below depend on it.
  BeginPlugin(resolver);
  // When the gate fails, the function leaves before any module or class is registered.
  if (!PassesGate(Gate::Picture)) return;
  ResolveNow({Entry::REALLockObject, Entry::REALUnlockObject, Entry::REALLockPictureDescription});
  // Both resets come before registration, so they are finished before the host knows of a class
  // whose methods could use the cached state.
  ResetCaches();  // the "Picture" class and constructor among them
  ClearBlendTable();
  SetFlag4({&gFilterClass});
  RegisterModules({&gErrorModule, &gUtilitiesModule});
  // gFilterClass goes first because the records made by ToneMethods::Class name "MPImageFilter" as
  // their superName.
  RegisterClasses({&gFilterClass, &gColorFilterClass, &gContrastClass, &gBrightnessClass,
                   &gSepiaClass, &gBlendClass, &gInvertClass, &gGrayscaleClass});
}
