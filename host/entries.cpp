// The host entries the libraries resolve. Each checks that it runs on the host's
// thread and that the values it is given are live.
#include <cstring>

#include "host/builtins.h"
#include "host/host.h"
#include "host/pictures.h"

namespace host {
namespace entries {
namespace {

// Gives an entry its host after the thread check, so a call from another thread, or with no Host,
// aborts before the entry touches the books. The name serves the abort message.
Host& On(const char* entry) noexcept {
  Host& host = Host::Current();
  host.CheckThread(entry);
  return host;
}

// A dead reference aborts here. A live string or array has no class, so the result can still be
// null and callers must test it.
const ClassInfo* LiveObject(Host& host, Ref object, const char* entry) noexcept {
  host.CheckLive(object, entry);
  return host.ClassOf(object);
}

// Reads an Integer property by name: stored or through its getter.
bool ReadInteger(const char* entry, Ref object, const char* name, int32_t* value) noexcept {
  Host& host = On(entry);
  if (object == nullptr || name == nullptr || value == nullptr) return false;
  const ClassInfo* cls = LiveObject(host, object, entry);
  const PropertyInfo* property = cls == nullptr ? nullptr : host.FindProperty(*cls, name);
  // The type is checked before the getter is used, because the cast below fixes the result as
  // int32_t. A property without a getter cannot be read and answers false.
  if (property == nullptr || property->valueType != ValueType::Integer ||
      property->getter == nullptr)
    return false;
  if (property->StoredGet())
    std::memcpy(value, property->owner->Data(object) + property->offset, sizeof *value);
  else
    *value = reinterpret_cast<int32_t (*)(Ref)>(property->getter)(object);
  return true;
}

}  // namespace

void RegisterPluginVersion(int32_t version) noexcept {
  On("RegisterPluginVersion").RegisterVersion(version);
}

double REALGetRBVersion() noexcept {
  return On("REALGetRBVersion").Version();
}

// Registration keeps books that can grow; when they cannot, the record is not
// registered, as a host out of memory would refuse it.
void PluginRegisterClass(hostbind::ClassRecord* record) noexcept {
  Host& host = On("PluginRegisterClass");
  // An exception leaving a noexcept function would end the process, so it stops here.
  try {
    host.RegisterClass(record);
  } catch (...) {
  }
}

void PluginRegisterModule(hostbind::ModuleRecord* record) noexcept {
  Host& host = On("PluginRegisterModule");
  try {
    host.RegisterModule(record);
  } catch (...) {
  }
}

Ref pluginObjectType(const char* className) noexcept {
  Host& host = On("pluginObjectType");
  const ClassInfo* cls = className == nullptr ? nullptr : host.FindClass(className);
  // The class reference is the address of the ClassInfo itself. It is not a counted value in the
  // books, so locking or unlocking it would abort.
  return reinterpret_cast<Ref>(const_cast<ClassInfo*>(cls));
}

Ref CreateInstance(Ref classReference) noexcept {
  Host& host = On("CreateInstance");
  const ClassInfo* cls = host.ClassFromReference(classReference);
  return cls == nullptr ? nullptr : host.NewObject(*cls);
}

void* REALLoadObjectMethod(Ref object, const char* declaration) noexcept {
  Host& host = On("REALLoadObjectMethod");
  if (object == nullptr || declaration == nullptr) return nullptr;
  const ClassInfo* cls = LiveObject(host, object, "REALLoadObjectMethod");
  const MethodInfo* method = cls == nullptr ? nullptr : host.FindMethod(*cls, declaration);
  // The handler leaves without its type: the caller must cast it to the signature that the
  // declaration describes.
  return method == nullptr ? nullptr : method->handler;
}

void* REALLoadGlobalMethod(Ref module, const char* declaration) noexcept {
  Host& host = On("REALLoadGlobalMethod");
  // Global methods are looked up for a nil module; any other module gets null without a search.
  if (module != nullptr || declaration == nullptr) return nullptr;
  return host.GlobalMethod(declaration);
}

void REALLockObject(Ref object) noexcept {
  Host& host = On("REALLockObject");
  // Nil is ignored here, whereas Host::Lock would abort on it as a value that is not live.
  if (object != nullptr) host.Lock(object);
}

void REALUnlockObject(Ref object) noexcept {
  Host& host = On("REALUnlockObject");
  if (object != nullptr) host.Unlock(object);
}

bool REALGetPropValueObject(Ref object, const char* name, Ref* value) noexcept {
  Host& host = On("REALGetPropValueObject");
  if (object == nullptr || name == nullptr || value == nullptr) return false;
  const ClassInfo* cls = LiveObject(host, object, "REALGetPropValueObject");
  const PropertyInfo* property = cls == nullptr ? nullptr : host.FindProperty(*cls, name);
  if (property == nullptr || property->valueType != ValueType::Reference ||
      property->getter == nullptr)
    return false;
  // A stored reference still belongs to the object, so the caller gets one of its own through
  // Lock. A getter's result is passed on without a further lock: the reference it returns becomes
  // the caller's. True with a nil value means that the property exists and holds nothing.
  if (property->StoredGet()) {
    std::memcpy(value, property->owner->Data(object) + property->offset, sizeof *value);
    if (*value != nullptr) host.Lock(*value);  // the caller owns what it is given
  } else {
    *value = reinterpret_cast<Ref (*)(Ref)>(property->getter)(object);
  }
  return true;
}

bool REALGetPropValueInteger(Ref object, const char* name, int32_t* value) noexcept {
  return ReadInteger("REALGetPropValueInteger", object, name, value);
}

// Same reading as REALGetPropValueInteger; the names differ for the resolver and the abort
// message.
bool REALGetPropValueInt(Ref object, const char* name, int32_t* value) noexcept {
  return ReadInteger("REALGetPropValueInt", object, name, value);
}

Ref REALBuildString(const void* bytes, int32_t length) noexcept {
  Host& host = On("REALBuildString");
  // Null bytes with length 0 make an empty string. A negative length must stop here, since
  // string_view would take it as a huge size.
  if (length < 0 || (bytes == nullptr && length != 0)) return nullptr;
  return host.NewString(std::string_view(static_cast<const char*>(bytes), length));
}

const char* StringGetCString(Ref string) noexcept {
  Host& host = On("StringGetCString");
  if (string == nullptr) return nullptr;
  host.CheckLive(string, "StringGetCString");
  if (!host.IsString(string)) return nullptr;
  // A string's reference is the address of its bytes, so this is no copy: the pointer lasts as
  // long as the string does. NewString put a zero after the bytes, but a zero among them ends a C
  // reader early.
  return reinterpret_cast<const char*>(string);
}

void REALLockString(Ref string) noexcept {
  Host& host = On("REALLockString");
  if (string != nullptr) host.Lock(string);
}

void REALUnlockString(Ref string) noexcept {
  Host& host = On("REALUnlockString");
  if (string != nullptr) host.Unlock(string);
}

Ref RuntimeArrayCreateSingleDimBoundedArray(int32_t elementKind, int32_t upperBound) noexcept {
  // The bound is the last index, not the count: 9 makes ten elements and -1 an empty array.
  return On("RuntimeArrayCreateSingleDimBoundedArray").NewArray(elementKind, upperBound);
}

}  // namespace entries

// The static_cast compiles only when the function fits the signature declared for that name in
// hostbind; the reinterpret_cast after it drops the type. Leaving out the first cast would let a
// mismatch through to the libraries.
#define HOST_ENTRY(name) \
  { #name, reinterpret_cast < void*>(static_cast <hostbind::entry_type::name>(&entries::name)) }

// Names are compared exactly, letter case included. An unknown name yields null, which the
// resolver passes on to the library.
void* HostEntry(const char* name) {
  static const struct {
    const char* name;
    void* function;
  } kEntries[] = {
      HOST_ENTRY(RegisterPluginVersion),
      HOST_ENTRY(REALGetRBVersion),
      HOST_ENTRY(PluginRegisterClass),
      HOST_ENTRY(PluginRegisterModule),
      HOST_ENTRY(pluginObjectType),
      HOST_ENTRY(CreateInstance),
      HOST_ENTRY(REALLoadObjectMethod),
      HOST_ENTRY(REALLoadGlobalMethod),
      HOST_ENTRY(REALLockObject),
      HOST_ENTRY(REALUnlockObject),
      HOST_ENTRY(REALGetPropValueObject),
      HOST_ENTRY(REALGetPropValueInteger),
      HOST_ENTRY(REALGetPropValueInt),
      HOST_ENTRY(REALBuildString),
      HOST_ENTRY(StringGetCString),
      HOST_ENTRY(REALLockString),
      HOST_ENTRY(REALUnlockString),
      HOST_ENTRY(RuntimeArrayCreateSingleDimBoundedArray),
      HOST_ENTRY(REALLockPictureDescription),
      HOST_ENTRY(lockPictureDescription),
      HOST_ENTRY(unlockPictureDescription),
      HOST_ENTRY(REALGetPictureMask),
      HOST_ENTRY(PictureMaskSetter),
  };
  for (const auto& entry : kEntries)
    if (std::strcmp(entry.name, name) == 0) return entry.function;
  return nullptr;
}

}  // namespace host
