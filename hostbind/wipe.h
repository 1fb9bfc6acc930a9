// Overwriting secrets (key schedules, key-derived blocks) before their memory is
// freed or reused, in a way the compiler cannot drop as a dead store.
#pragma once

#include <cstddef>

namespace hostbind {

inline void SecureWipe(void* bytes, size_t size) {
  volatile unsigned char* p = static_cast<volatile unsigned char*>(bytes);
  while (size-- > 0) *p++ = 0;
}

}  // namespace hostbind
