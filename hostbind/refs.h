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
  explicit OwnedRef(Ref ref) : ref_(ref) {}
  OwnedRef(OwnedRef&& other) noexcept : ref_(std::exchange(other.ref_, nullptr)) {}
  OwnedRef& operator=(OwnedRef&& other) noexcept {
    if (this != &other) {
      REALUnlockObject(ref_);
      ref_ = std::exchange(other.ref_, nullptr);
    }
    return *this;
  }
  ~OwnedRef() { REALUnlockObject(ref_); }

  Ref get() const { return ref_; }
  explicit operator bool() const { return ref_ != nullptr; }
  // Hands the reference to the caller (a handler's result).
  Ref release() { return std::exchange(ref_, nullptr); }

 private:
  Ref ref_ = nullptr;
};

// A handler-based object property's setter: drop the old reference, take one on
// the new value.
inline void ReplaceRef(Ref& slot, Ref value) {
  if (slot == value) return;
  REALUnlockObject(slot);
  slot = value;
  REALLockObject(slot);
}

// A getter's result: one more reference, owned by the caller.
inline Ref ShareRef(Ref value) {
  REALLockObject(value);
  return value;
}

}  // namespace hostbind
