// Overwriting secrets (key schedules, key-derived blocks, the host's strings)
// before their memory is freed or reused, in a way the compiler cannot drop as a
// dead store.
#pragma once

#include <cstddef>
#include <cstring>

namespace hostbind {

inline void SecureWipe(void* bytes, size_t size) {
#if defined(__GNUC__) || defined(__clang__)
  if (size == 0) return;
  std::memset(bytes, 0, size);
  // The compiler must assume the zeros are read through bytes: the stores stay.
  __asm__ __volatile__("" : : "r"(bytes) : "memory");
#else
  volatile unsigned char* p = static_cast<volatile unsigned char*>(bytes);
  while (size-- > 0) *p++ = 0;
#endif
}

}  // namespace hostbind
