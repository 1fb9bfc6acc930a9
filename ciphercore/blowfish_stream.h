// A Blowfish stream in ECB or CBC mode: every call turns out each whole 8-byte
// block it can form and keeps the rest for the next call of that direction.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ciphercore/blowfish.h"

namespace ciphercore {

enum class Mode { Ecb, Cbc };

// Bytes of one direction that do not yet make a whole block.
struct Remainder {
  uint8_t bytes[kBlockSize];
  int16_t count;  // 0..7
};

// The state of one cipher object. It lives in host memory and has no C++
// constructor: Init() gives it its initial state and Release() frees what it owns.
// Plain data: one object, one thread at a time.
struct BlowfishStream {
  KeySchedule* schedule;      // owned; null until SetKey succeeds
  uint8_t chain[kBlockSize];  // CBC chaining block, shared by both directions
  Remainder encryptRest;
  Remainder decryptRest;

  // Unkeyed, chaining block zero, both remainders empty.
  void Init();
  // Wipes and frees the key schedule, and wipes the chaining block and the
  // remainders; the stream is then unkeyed.
  void Release();

  // Builds the key schedule, reusing the one already held. False when no memory
  // could be had for it; the stream is then left as it was.
  bool SetKey(const uint8_t* key, size_t length);
  bool keyed() const { return schedule != nullptr; }

  // The chaining block becomes the first 8 bytes of iv, zero-filled past its
  // length (data may be null when length is 0). Remainders are left alone.
  void SetChain(const uint8_t* iv, size_t length);
  void ClearRemainders();

  // Room that Encrypt and Decrypt may need in `out` for `length` input bytes.
  static constexpr size_t OutputBound(size_t length) { return length + kBlockSize; }

  // The stream step: the remainder of that direction and then the data, in whole
  // blocks, to out; the bytes left over become the new remainder. Returns the
  // number of bytes written, a multiple of 8. An unkeyed stream writes nothing
  // and changes nothing.
  size_t Encrypt(Mode mode, const uint8_t* data, size_t length, uint8_t* out);
  size_t Decrypt(Mode mode, const uint8_t* data, size_t length, uint8_t* out);
};

}  // namespace ciphercore
