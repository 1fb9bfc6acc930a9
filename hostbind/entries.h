// The host entries, declared once for both sides: the libraries resolve them by
// name through the resolver; our host implements them with these exact types.
#pragma once

#include <cstdint>

#include "hostbind/layout.h"
#include "hostbind/records.h"

namespace hostbind {

// Maps an entry name to the host function of that name, or null.
using Resolver = void* (*)(const char* entryName);

// X(name, result, (parameters), (arguments))
#define HOSTBIND_ENTRIES(X)                                                                      \
  X(RegisterPluginVersion, void, (int32_t version), (version))                                   \
  X(REALGetRBVersion, double, (), ())                                                            \
  X(PluginRegisterClass, void, (ClassRecord * record), (record))                                 \
  X(PluginRegisterModule, void, (ModuleRecord * record), (record))                               \
  X(pluginObjectType, Ref, (const char* className), (className))                                 \
  X(CreateInstance, Ref, (Ref classReference), (classReference))                                 \
  X(REALLoadObjectMethod, void*, (Ref object, const char* declaration), (object, declaration))   \
  X(REALLoadGlobalMethod, void*, (Ref module, const char* declaration), (module, declaration))   \
  X(REALLockObject, void, (Ref object), (object))                                                \
  X(REALUnlockObject, void, (Ref object), (object))                                              \
  X(REALLockPictureDescription, bool,                                                            \
    (Ref picture, PictureDescription * description, int32_t kind), (picture, description, kind)) \
  X(lockPictureDescription, void, (Ref picture, PictureDescription * description),               \
    (picture, description))                                                                      \
  X(unlockPictureDescription, void, (Ref picture), (picture))                                    \
  X(REALGetPictureMask, Ref, (Ref picture, bool create), (picture, create))                      \
  X(PictureMaskSetter, void, (Ref picture, Ref mask), (picture, mask))                           \
  X(REALGetPropValueObject, bool, (Ref object, const char* name, Ref* value),                    \
    (object, name, value))                                                                       \
  X(REALGetPropValueInteger, bool, (Ref object, const char* name, int32_t* value),               \
    (object, name, value))                                                                       \
  X(REALGetPropValueInt, bool, (Ref object, const char* name, int32_t* value),                   \
    (object, name, value))                                                                       \
  X(REALBuildString, Ref, (const void* bytes, int32_t length), (bytes, length))                  \
  X(StringGetCString, const char*, (Ref string), (string))                                       \
  X(REALLockString, void, (Ref string), (string))                                                \
  X(REALUnlockString, void, (Ref string), (string))                                              \
  X(RuntimeArrayCreateSingleDimBoundedArray, Ref, (int32_t elementKind, int32_t upperBound),     \
    (elementKind, upperBound))

// One function-pointer type per entry, named after it.
namespace entry_type {
#define HOSTBIND_TYPE(name, result, params, args) using name = result(*) params;
HOSTBIND_ENTRIES(HOSTBIND_TYPE)
#undef HOSTBIND_TYPE
}  // namespace entry_type

enum class Entry : int {
#define HOSTBIND_ID(name, result, params, args) name,
  HOSTBIND_ENTRIES(HOSTBIND_ID)
#undef HOSTBIND_ID
      Count
};

inline constexpr const char* kEntryNames[] = {
#define HOSTBIND_NAME(name, result, params, args) #name,
    HOSTBIND_ENTRIES(HOSTBIND_NAME)
#undef HOSTBIND_NAME
};

// Host functions that the libraries load by declaration.
namespace loaded {
using LenB = int32_t (*)(Ref string);  // "LenB( s as string ) as integer"
using PictureConstructor = void (*)(Ref self, int32_t width, int32_t height, int32_t depth);
using MemoryBlockPtr = void* (*)(Ref self);  // "Operator_Convert() As Ptr"
using OnProgress = void (*)(Ref self, int32_t value, int32_t total);
}  // namespace loaded

}  // namespace hostbind
