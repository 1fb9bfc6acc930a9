// Typed calls into registered classes and modules, for tests and host programs.
// Each looks the member up by its exact declaration text (or property name) and
// checks the C++ argument and result types against the declared types before
// calling; a mismatch or a missing member throws CallError.
//
//   Owned p{New("Point", "Constructor(x as Integer,y as Integer)", 1, 2)};
//   bool inside = Call<bool>(rect.get(), "Contains(pt as Point) as Boolean", p.get());
//   int32_t x = Get<int32_t>(p.get(), "x");
//
// C++ types: int32_t Integer, bool Boolean, double Double, uint32_t Color,
// uint8_t UInt8, void* Ptr, Ref (or nullptr) every other type.
#pragma once

#include <cstring>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "host/host.h"

namespace host {

class CallError : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

template <typename T>
constexpr ValueType TypeOf() {
  if constexpr (std::is_void_v<T>)
    return ValueType::None;
  else if constexpr (std::is_same_v<T, int32_t>)
    return ValueType::Integer;
  else if constexpr (std::is_same_v<T, bool>)
    return ValueType::Boolean;
  else if constexpr (std::is_same_v<T, double>)
    return ValueType::Double;
  else if constexpr (std::is_same_v<T, uint32_t>)
    return ValueType::Color;
  else if constexpr (std::is_same_v<T, uint8_t>)
    return ValueType::UInt8;
  else if constexpr (std::is_same_v<T, void*>)
    return ValueType::Ptr;
  else if constexpr (std::is_same_v<T, Ref> || std::is_same_v<T, std::nullptr_t>)
    return ValueType::Reference;
  else
    static_assert(sizeof(T) == 0, "no host type for this C++ type");
}

// How an argument travels: nullptr as a nil reference.
template <typename T>
using Wire = std::conditional_t<std::is_same_v<T, std::nullptr_t>, Ref, T>;

// One reference owned by the caller, dropped at the end of its scope.
class Owned {
 public:
  Owned() = default;
  explicit Owned(Ref ref) : ref_(ref) {}
  Owned(Owned&& other) noexcept : ref_(std::exchange(other.ref_, nullptr)) {}
  Owned& operator=(Owned&& other) noexcept {
    if (this != &other) {
      reset();
      ref_ = std::exchange(other.ref_, nullptr);
    }
    return *this;
  }
  ~Owned() { reset(); }
  Ref get() const { return ref_; }
  explicit operator bool() const { return ref_ != nullptr; }
  Ref release() { return std::exchange(ref_, nullptr); }
  void reset() {
    if (ref_ != nullptr) Host::Current().Unlock(std::exchange(ref_, nullptr));
  }

 private:
  Ref ref_ = nullptr;
};

namespace detail {

const MethodInfo& ObjectMethod(Ref self, std::string_view declaration);
const MethodInfo& ModuleMethod(std::string_view module, std::string_view declaration);
const PropertyInfo& ObjectProperty(Ref self, std::string_view name);
// scope: the class whose enumerations the declared types may name.
void CheckSignature(const MethodInfo& method, ValueType result,
                    std::initializer_list<ValueType> arguments, const ClassInfo* scope = nullptr);
void CheckProperty(const PropertyInfo& property, ValueType type, bool write);

}  // namespace detail

// A method of self's class, looked up and checked once and then called
// directly, as a compiled program calls it; for objects of that class:
//
//   const Method<Ref(Ref)> apply(effect, "Apply(source as Picture) as Picture");
//   Owned result{apply(effect, source)};
template <typename Signature>
class Method;

template <typename R, typename... A>
class Method<R(A...)> {
 public:
  Method(Ref self, std::string_view declaration) {
    const MethodInfo& method = detail::ObjectMethod(self, declaration);
    detail::CheckSignature(method, TypeOf<R>(), {TypeOf<A>()...}, Host::Current().ClassOf(self));
    handler_ = reinterpret_cast<R (*)(Ref, Wire<A>...)>(method.handler);
  }
  R operator()(Ref self, A... args) const { return handler_(self, args...); }

 private:
  R (*handler_)(Ref, Wire<A>...);
};

template <typename R = void, typename... A>
R Call(Ref self, std::string_view declaration, A... args) {
  return Method<R(A...)>(self, declaration)(self, args...);
}

template <typename R = void, typename... A>
R CallModule(std::string_view module, std::string_view declaration, A... args) {
  const MethodInfo& method = detail::ModuleMethod(module, declaration);
  detail::CheckSignature(method, TypeOf<R>(), {TypeOf<A>()...});
  return reinterpret_cast<R (*)(Wire<A>...)>(method.handler)(args...);
}

// The assignment form of a method ("p.Pixel(x, y) = c"): the handler receives the
// object, the declared arguments, then the value, which must have the result type.
template <typename V, typename... A>
void Assign(Ref self, std::string_view declaration, V value, A... args) {
  const MethodInfo& method = detail::ObjectMethod(self, declaration);
  detail::CheckSignature(method, TypeOf<V>(), {TypeOf<A>()...}, Host::Current().ClassOf(self));
  if (method.assignHandler == nullptr)
    throw CallError(std::string(declaration) + ": cannot be assigned to");
  reinterpret_cast<void (*)(Ref, Wire<A>..., V)>(method.assignHandler)(self, args..., value);
}

// A new object of a class, then its constructor method when one is named. Nil
// when the host cannot create it. The caller owns the reference.
template <typename... A>
Ref New(std::string_view className, std::string_view constructor = {}, A... args) {
  Host& host = Host::Current();
  const ClassInfo* cls = host.FindClass(className);
  if (cls == nullptr) throw CallError("no class " + std::string(className));
  Ref object = host.NewObject(*cls);
  if (object != nullptr && !constructor.empty()) Call<void>(object, constructor, args...);
  return object;
}

// A property's value; an object or string value comes with a reference owned
// by the caller.
template <typename T>
T Get(Ref self, std::string_view name) {
  const PropertyInfo& property = detail::ObjectProperty(self, name);
  detail::CheckProperty(property, TypeOf<T>(), false);
  if (!property.StoredGet()) return reinterpret_cast<T (*)(Ref)>(property.getter)(self);
  T value;
  std::memcpy(&value, property.owner->Data(self) + property.offset, sizeof value);
  if constexpr (std::is_same_v<T, Ref>)
    if (value != nullptr) Host::Current().Lock(value);
  return value;
}

template <typename T>
void Set(Ref self, std::string_view name, T value) {
  const PropertyInfo& property = detail::ObjectProperty(self, name);
  detail::CheckProperty(property, TypeOf<T>(), true);
  if (!property.StoredSet()) {
    reinterpret_cast<void (*)(Ref, intptr_t, Wire<T>)>(property.setter)(self, 0, value);
    return;
  }
  char* slot = property.owner->Data(self) + property.offset;
  if constexpr (std::is_same_v<Wire<T>, Ref>) {
    // The object keeps a reference the host takes for it.
    Ref old;
    std::memcpy(&old, slot, sizeof old);
    Ref stored = value;
    if (stored != nullptr) Host::Current().Lock(stored);
    std::memcpy(slot, &stored, sizeof stored);
    if (old != nullptr) Host::Current().Unlock(old);
  } else {
    std::memcpy(slot, &value, sizeof value);
  }
}

}  // namespace host
