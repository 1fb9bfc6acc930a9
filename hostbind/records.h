// Registration records handed to the host. Every word is pointer-sized, so the
// 32-bit build has exactly the host's 32-bit layout; the 64-bit build widens all
// words alike. Every word defaults to zero, so tables name only what they set.
#pragma once

#include <cstddef>
#include <cstdint>

namespace hostbind {

// Opaque host reference (object, string, array or class); nil is null.
using Ref = struct HostObject*;

inline constexpr uintptr_t kRecordVersion = 13;

// Flag values the libraries copy into records; their meaning is the host's.
inline constexpr uintptr_t kFlag4 = 4;
inline constexpr uintptr_t kModuleMethodFlags = 16;

// A handler word: a function of the library, null, or kStored.
using Handler = void*;

// Getter/setter word meaning "the host reads or writes the value at the record's
// offset in the instance data": all bits set.
inline const Handler kStored = reinterpret_cast<Handler>(~uintptr_t{0});

template <typename F>
inline Handler HandlerOf(F* function) {
  return reinterpret_cast<Handler>(function);
}

namespace library {
// The handler words of the shipped libraries take only noexcept functions, so no
// exception can leave a handler into the host.
template <typename R, typename... A>
inline Handler HandlerOf(R (*function)(A...) noexcept) {
  return reinterpret_cast<Handler>(function);
}
}  // namespace library

struct PropertyRecord {
  uintptr_t zero1{};
  const char* name{};
  const char* type{};
  uintptr_t flags{};
  Handler getter{};    // handler, kStored, or null (write-only)
  Handler setter{};    // handler, kStored, or null (read-only)
  uintptr_t offset{};  // of the stored value in the instance data
  uintptr_t zero8_12[5]{};
};

struct MethodRecord {
  Handler handler{};
  Handler assignHandler{};  // object, declared arguments, then the assigned value
  const char* declaration{};
  uintptr_t flags{};
  uintptr_t zero5_6[2]{};
};

struct ConstantRecord {
  const char* declaration{};  // "NAME = 12", "NAME = -1", "NAME = &h1F"
  uintptr_t zero2_5[4]{};
};

struct EnumRecord {
  const char* name{};
  const char* type{};  // underlying type, "Integer"
  uintptr_t zero3{};
  const char* const* entries{};  // "NAME = 3" each
  uintptr_t entryCount{};
  uintptr_t zero6_7[2]{};
};

struct ModuleRecord {
  uintptr_t version{};
  const char* name{};
  MethodRecord* methods{};
  uintptr_t methodCount{};
  ConstantRecord* constants{};
  uintptr_t constantCount{};
  uintptr_t zero7_24[18]{};
};

struct ClassRecord {
  uintptr_t version{};
  const char* name{};
  const char* superName{};  // or null
  uintptr_t dataSize{};
  uintptr_t dataOffset{};  // written by the host at registration
  Handler constructor{};   // void (Ref self), before any Constructor method
  Handler destructor{};    // void (Ref self), when the host frees the object
  PropertyRecord* properties{};
  uintptr_t propertyCount{};
  MethodRecord* methods{};
  uintptr_t methodCount{};
  uintptr_t zero12_15[4]{};
  const char* interfaces{};  // "IGraphicsEffect,IGraphicsEffectInPlace", "" or null
  uintptr_t zero17_18[2]{};
  ConstantRecord* constants{};
  uintptr_t constantCount{};
  uintptr_t flags{};  // set by REALPluginMain before registration
  uintptr_t zero22_27[6]{};
  EnumRecord* enums{};
  uintptr_t enumCount{};
};

static_assert(sizeof(ClassRecord) == 29 * sizeof(void*));
static_assert(sizeof(PropertyRecord) == 12 * sizeof(void*));
static_assert(sizeof(MethodRecord) == 6 * sizeof(void*));
static_assert(sizeof(ConstantRecord) == 5 * sizeof(void*));
static_assert(sizeof(EnumRecord) == 7 * sizeof(void*));
static_assert(sizeof(ModuleRecord) == 24 * sizeof(void*));
static_assert(offsetof(ClassRecord, dataOffset) == 4 * sizeof(void*));
static_assert(offsetof(ClassRecord, interfaces) == 15 * sizeof(void*));
static_assert(offsetof(ClassRecord, flags) == 20 * sizeof(void*));
static_assert(offsetof(ClassRecord, enums) == 27 * sizeof(void*));

// A property record the host reads and writes at offset in the instance data:
// Stored("BrightnessValue", "Integer", offsetof(Data, value)).
inline PropertyRecord Stored(const char* name, const char* type, uintptr_t offset,
                             uintptr_t flags = 0) {
  // kStored's value, not the variable: records in templates are initialised in
  // no set order with other variables.
  const Handler stored = reinterpret_cast<Handler>(~uintptr_t{0});
  return {.name = name,
          .type = type,
          .flags = flags,
          .getter = stored,
          .setter = stored,
          .offset = offset};
}

// A property record the host only reads, at offset in the instance data.
inline PropertyRecord StoredReadOnly(const char* name, const char* type, uintptr_t offset,
                                     uintptr_t flags = 0) {
  PropertyRecord record = Stored(name, type, offset, flags);
  record.setter = nullptr;
  return record;
}

// The count word beside a table.
template <typename T, size_t N>
constexpr uintptr_t CountOf(T (&)[N]) {
  return N;
}

// Address of a class's instance data inside an object: the host wrote the offset
// into the record at registration.
template <typename T>
inline T* InstanceData(Ref object, const ClassRecord& record) {
  return reinterpret_cast<T*>(reinterpret_cast<char*>(object) + record.dataOffset);
}

}  // namespace hostbind
