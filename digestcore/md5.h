// The MD5 message digest (RFC 1321) as a running state.
#pragma once

#include <cstddef>
#include <cstdint>

namespace digestcore {

inline constexpr size_t kMd5DigestSize = 16;
inline constexpr size_t kMd5BlockSize = 64;

// The state of one digest object. It lives in host memory and has no C++
// constructor: Start() gives it its initial state. Plain data: one object, one
// thread at a time.
struct Md5State {
  uint32_t chain[4];   // A, B, C, D
  uint32_t bitsLow;    // message length in bits, low word
  uint32_t bitsHigh;   // carries and the bits above 32 of each added length
  uint32_t block[16];  // input bytes, little-endian: byte 0 is the low byte of word 0
  uint32_t count;      // bytes in block, 0..63

  // Clears the state and loads the initial chaining values.
  void Start();

  // Adds bytes; any split of a message gives the same digest as one call.
  // data may be null when length is 0.
  void Update(const uint8_t* data, size_t length);

  // Pads, compresses and writes A, B, C, D out, each least significant byte first.
  // The state is not restarted: the chaining words keep the digest, the bit count
  // keeps its value and the block is empty, so a later Update continues from here
  // and a second Final pads again and gives a different digest.
  void Final(uint8_t digest[kMd5DigestSize]);
};
static_assert(sizeof(Md5State) == 92);

// Runs the compression function over whole 64-byte blocks.
void Md5Compress(uint32_t chain[4], const uint8_t* blocks, size_t count);

}  // namespace digestcore
