/*
 * Turns host strings into byte views and bytes into new host strings, taking the length from the
 * host's LenB rather than searching for a terminating zero.
 */
#include "hostbind/strings.h"

#include "hostbind/host_api.h"
#include "hostbind/plugin.h"

namespace hostbind {
namespace {

class CachedLenB final : public Cache {
 public:
  loaded::LenB Get() {
    // A failed load leaves null here, so the next call tries again.
    if (fn_ == nullptr)
      fn_ = reinterpret_cast<loaded::LenB>(
          REALLoadGlobalMethod(nullptr, "LenB( s as string ) as integer"));
    return fn_;
  }
  void Reset() override { fn_ = nullptr; }

 private:
  loaded::LenB fn_ = nullptr;
};

CachedLenB gLenB;

}  // namespace

Bytes StringBytes(Ref string) {
  if (string == nullptr) return {nullptr, 0};
  const loaded::LenB lenB = gLenB.Get();
  const char* data = StringGetCString(string);
  if (lenB == nullptr || data == nullptr) return {nullptr, 0};
  const int32_t length = lenB(string);
  // A negative length becomes 0.
  return {reinterpret_cast<const uint8_t*>(data), length < 0 ? 0 : length};
}

Ref NewString(const void* bytes, int32_t length) {
  return REALBuildString(bytes, length);
}

}  // namespace hostbind
