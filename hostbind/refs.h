// Reference rules at the host boundary: what a handler obtains for its own use it
// drops before returning; what it keeps in instance data the object owns.
#pragma once

#include <utility>

#include "hostbind/host_api.h"

namespace hostbind {

// One reference to a host object, dropped when this goes out of scope.
class OwnedRef {
 public:
  OwnedRef() = default;
  // Adopts a reference the caller already holds.
  explicit OwnedRef(Ref ref) noexcept : ref_(ref) {}
  OwnedRef(const OwnedRef&) = delete;
  OwnedRef& operator=(const OwnedRef&) = delete;
  OwnedRef(OwnedRef&& other) noexcept : ref_(std::exchange(other.ref_, nullptr)) {}
  OwnedRef& operator=(OwnedRef&& other) noexcept {
    if (this != &other) {
      REALUnlockObject(ref_);
      ref_ = std::exchange(other.ref_, nullptr);
    }
    return *this;
  }
  ~OwnedRef() { REALUnlockObject(ref_); }

  Ref get() const noexcept { return ref_; }
  explicit operator bool() const noexcept { return ref_ != nullptr; }
  // Hands the reference to the caller (a handler's result).
  Ref release() noexcept { return std::exchange(ref_, nullptr); }

 private:
  Ref ref_ = nullptr;
};

// True when this library can take references (REALLockObject resolves). A
// reference it could not take is never stored or handed out.
inline bool CanTakeRefs() noexcept {
  return HasEntry(Entry::REALLockObject);
}

// A handler-based object property's setter: drop the old reference, take one on
// the new value. Without REALLockObject it does nothing: the slot keeps its
// value and the reference it holds.
inline void ReplaceRef(Ref& slot, Ref value) noexcept {
  if (slot == value || !CanTakeRefs()) return;
  REALLockObject(value);
  REALUnlockObject(slot);
  slot = value;
}

// A getter's result: one more reference, owned by the caller; nil without
// REALLockObject.
inline Ref ShareRef(Ref value) noexcept {
  if (value == nullptr || !CanTakeRefs()) return nullptr;
  REALLockObject(value);
  return value;
}

// A reference of the caller's own on a value it is given or reads from a
// property, for as long as it needs the value; nil (nothing held) without
// REALLockObject.
inline OwnedRef HoldRef(Ref value) noexcept {
  return OwnedRef(ShareRef(value));
}

}  // namespace hostbind
