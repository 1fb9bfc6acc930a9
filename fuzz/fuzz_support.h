// What every fuzz target shares: one host for the whole run with the libraries
// loaded once, a reader that turns the fuzzer's bytes into choices, pictures of
// every storage the host offers, and checks that abort (so libFuzzer reports the
// input) when a result or the host's books disagree with the reference.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "host/calls.h"
#include "host/host.h"
#include "host/pictures.h"

namespace fuzz {

// Aborts with the message when cond is false.
#define FUZZ_CHECK(cond, ...)                                 \
  do {                                                        \
    if (!(cond)) {                                            \
      std::fprintf(stderr, "fuzz check failed: %s: ", #cond); \
      std::fprintf(stderr, __VA_ARGS__);                      \
      std::fprintf(stderr, " (%s:%d)\n", __FILE__, __LINE__); \
      std::abort();                                           \
    }                                                         \
  } while (0)

// The fuzzer's bytes as a stream of choices; past the end every read gives 0.
class Input {
 public:
  Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool Done() const { return at_ >= size_; }
  uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
  uint32_t U32() {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = v << 8 | Byte();
    return v;
  }
  bool Bool() { return Byte() & 1; }
  // A value in lo ... hi (inclusive) from one or two bytes.
  int32_t Range(int32_t lo, int32_t hi) {
    const uint32_t span = static_cast<uint32_t>(hi) - static_cast<uint32_t>(lo) + 1;
    const uint32_t raw = span <= 256 ? Byte() : (uint32_t{Byte()} << 8 | Byte());
    return static_cast<int32_t>(static_cast<uint32_t>(lo) + raw % span);
  }
  // An Integer that is mostly small, sometimes an edge of the 32-bit range.
  int32_t Integer(int32_t lo, int32_t hi) {
    switch (Byte() % 16) {
      case 0:
        return INT32_MIN;
      case 1:
        return INT32_MAX;
      case 2:
        return static_cast<int32_t>(U32());
      default:
        return Range(lo, hi);
    }
  }
  std::string Bytes(size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) out.push_back(static_cast<char>(Byte()));
    return out;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

// A small generator for pixel bytes, seeded from the input (pixel values are
// not worth the fuzzer's bytes; their layouts are).
class Bits {
 public:
  explicit Bits(uint64_t seed) : state_(seed) {}
  uint8_t Next() {
    state_ += 0x9E3779B97F4A7C15ull;
    uint64_t z = state_;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return static_cast<uint8_t>(z ^ (z >> 31));
  }

 private:
  uint64_t state_;
};

// Plug-in method calls this process made (one per step of an input), printed at
// exit so that a run's size can be told in calls.
inline uint64_t& CallCount() {
  static uint64_t count = 0;
  return count;
}

// The host of this process, with the libraries loaded (in the order given).
inline host::Host& HostWith(std::initializer_list<const char*> libraries) {
  static host::Host* instance = [&] {
    std::atexit([] {
      std::fprintf(stderr, "fuzz: %llu plug-in calls\n",
                   static_cast<unsigned long long>(CallCount()));
    });
    auto* h = new host::Host();
    for (const char* library : libraries)
      FUZZ_CHECK(h->Load(library), "cannot load %s: %s", library, h->LastError().c_str());
    FUZZ_CHECK(h->Errors().empty(), "registration error: %s", h->Errors().front().c_str());
    return h;
  }();
  return *instance;
}

// Every value released and every lock undone once an input is finished.
inline void CheckBooks(host::Host& h) {
  const host::Books books = h.GetBooks();
  FUZZ_CHECK(books.Balanced(),
             "books: %zu objects, %zu strings, %zu arrays, %zu descriptions, "
             "%zu memory locks",
             books.objects, books.strings, books.arrays, books.lockedDescriptions,
             books.lockedMemory);
}

// One of the host's picture storages and row orders, chosen by the input.
inline void ChooseStorage(host::Host& h, Input& in) {
  switch (in.Byte() % 4) {
    case 0:
      h.Pictures() = {host::PictureStorage::DibSection, true};
      break;
    case 1:
      h.Pictures() = {host::PictureStorage::PackedBitmap, false};
      break;
    case 2:
      h.Pictures() = {host::PictureStorage::PackedBitmap, true};
      break;
    default:
      h.Pictures() = {host::PictureStorage::PackedBitmapKind0, false};
      break;
  }
}

// True when the host reports the picture's rows bottom-up (a positive biHeight).
inline bool ReportsBottomUp(host::Ref picture) {
  return host::ViewPicture(picture).bottomUp;
}

// A new picture of random bytes (padding and fourth bytes included).
inline host::Ref RandomPicture(int32_t w, int32_t h, int32_t depth, Bits& bits) {
  host::Ref picture = host::NewPicture(w, h, depth);
  FUZZ_CHECK(picture != nullptr, "host could not make a %dx%dx%d picture", w, h, depth);
  const host::PictureView view = host::ViewPicture(picture);
  for (int64_t i = 0; i < int64_t{view.rowBytes} * h; ++i) view.firstStoredRow[i] = bits.Next();
  return picture;
}

// All bytes of a picture, rows in storage order.
inline std::vector<uint8_t> PictureBytes(host::Ref picture) {
  const host::PictureView v = host::ViewPicture(picture);
  return {v.firstStoredRow, v.firstStoredRow + static_cast<size_t>(v.rowBytes) * v.height};
}

inline void SetMask(host::Host& h, host::Ref picture, host::Ref mask) {
  reinterpret_cast<hostbind::entry_type::PictureMaskSetter>(h.Resolve("PictureMaskSetter"))(picture,
                                                                                            mask);
}

// The depths a picture may have: mostly those the effects take.
inline int32_t Depth(Input& in) {
  static constexpr int32_t kDepths[] = {24, 32, 24, 32, 24, 32, 8, 16};
  return kDepths[in.Byte() % 8];
}

}  // namespace fuzz
