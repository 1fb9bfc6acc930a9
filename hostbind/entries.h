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
//
// Who owns what (a reference is counted with REALLockObject/REALUnlockObject,
// strings with REALLockString/REALUnlockString):
//   - CreateInstance: a new object with one reference, owned by the caller; nil
//     when the host cannot create it. Its instance data holds whatever the host's
//     memory held until the class's constructor handler writes it.
//   - REALGetPictureMask: the mask with one reference owned by the caller, or nil.
//   - REALGetPropValueObject: the value with one reference owned by the caller
//     (nil values own nothing).
//   - PictureMaskSetter: the picture takes its own reference on the mask; the
//     caller keeps its own.
//   - REALBuildString: a new string with one reference owned by the caller.
//   - StringGetCString: bytes owned by the string, valid while the caller holds a
//     reference to it; never to be freed or written.
//   - RuntimeArrayCreateSingleDimBoundedArray: a new array with one reference owned
//     by the caller.
//   - REALLoadObjectMethod, REALLoadGlobalMethod, pluginObjectType: addresses and
//     class references that stay valid as long as the host runs; nothing to drop.
//   - REALLockPictureDescription (when true) and lockPictureDescription: one
//     description lock, released with unlockPictureDescription before the handler
//     returns; the handles in the description are valid only until then.
// No entry throws: an allocation failure is a nil result, a picture without
// pixels or a false answer.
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
