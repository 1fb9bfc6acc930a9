// Byte buffers that start on a cache line, as OpenCV's and our host's pixel
// blocks do, so that a kernel and its reference meet the same alignment.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <new>
#include <vector>

namespace bench {

template <class T>
struct LineAligned {
  using value_type = T;
  LineAligned() = default;
  template <class U>
  LineAligned(const LineAligned<U>&) {}
  T* allocate(size_t n) {
    void* p = std::aligned_alloc(64, (n * sizeof(T) + 63) / 64 * 64);
    if (p == nullptr) throw std::bad_alloc();
    return static_cast<T*>(p);
  }
  void deallocate(T* p, size_t) { std::free(p); }
  friend bool operator==(LineAligned, LineAligned) { return true; }
};

using Bytes = std::vector<uint8_t, LineAligned<uint8_t>>;

}  // namespace bench
