// The Blowfish block cipher: key schedule and one-block encipherment. Blocks are
// two 32-bit halves, each read from and written to memory most significant byte
// first, the byte order of the published test vectors.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace ciphercore {

inline constexpr size_t kBlockSize = 8;

// Key bytes beyond this many take no part in the key schedule.
inline constexpr size_t kMaxKeyBytes = 72;

// Number of block encipherments that ExpandKey makes.
inline constexpr int kKeyExpansionBlocks = (18 + 4 * 256) / 2;

// The P-array followed by the four S-boxes, contiguous in this order.
struct KeySchedule {
  uint32_t p[18];
  uint32_t s[4][256];
};
static_assert(sizeof(KeySchedule) == (18 + 4 * 256) * 4);

// The initial P-array and S-boxes: the fractional part of pi in hexadecimal.
extern const KeySchedule kInitialSchedule;

// Builds the schedule for a key. Only the first kMaxKeyBytes bytes count; an
// empty key (length 0, data may be null) acts as the single byte 0.
void ExpandKey(KeySchedule& schedule, const uint8_t* key, size_t length);

inline uint32_t LoadBe32(const uint8_t* bytes) {
  uint32_t word;
  std::memcpy(&word, bytes, 4);
  if constexpr (std::endian::native == std::endian::little) word = __builtin_bswap32(word);
  return word;
}

inline void StoreBe32(uint8_t* bytes, uint32_t word) {
  if constexpr (std::endian::native == std::endian::little) word = __builtin_bswap32(word);
  std::memcpy(bytes, &word, 4);
}

// The round function: ((S1[a] + S2[b]) ^ S3[c]) + S4[d], a the most significant byte.
inline uint32_t Mix(const KeySchedule& ks, uint32_t x) {
  return ((ks.s[0][x >> 24] + ks.s[1][(x >> 16) & 0xff]) ^ ks.s[2][(x >> 8) & 0xff]) +
         ks.s[3][x & 0xff];
}

// Enciphers N independent blocks at once; their rounds interleave, so the table
// loads of one block overlap those of the others.
template <int N>
inline void EncipherLanes(const KeySchedule& ks, uint32_t (&left)[N], uint32_t (&right)[N]) {
  for (int lane = 0; lane < N; ++lane) left[lane] ^= ks.p[0];
    // The P word is XORed in before Mix, off the chain of dependent loads.
#pragma GCC unroll 8
  for (int round = 1; round < 17; round += 2) {
    for (int lane = 0; lane < N; ++lane)
      right[lane] = (right[lane] ^ ks.p[round]) ^ Mix(ks, left[lane]);
    for (int lane = 0; lane < N; ++lane)
      left[lane] = (left[lane] ^ ks.p[round + 1]) ^ Mix(ks, right[lane]);
  }
  // The last round does not swap the halves: swap them back here.
  for (int lane = 0; lane < N; ++lane) {
    const uint32_t l = left[lane];
    left[lane] = right[lane] ^ ks.p[17];
    right[lane] = l;
  }
}

// The inverse of EncipherLanes: the same rounds with the P-array reversed.
template <int N>
inline void DecipherLanes(const KeySchedule& ks, uint32_t (&left)[N], uint32_t (&right)[N]) {
  for (int lane = 0; lane < N; ++lane) left[lane] ^= ks.p[17];
#pragma GCC unroll 8
  for (int round = 16; round > 0; round -= 2) {
    for (int lane = 0; lane < N; ++lane)
      right[lane] = (right[lane] ^ ks.p[round]) ^ Mix(ks, left[lane]);
    for (int lane = 0; lane < N; ++lane)
      left[lane] = (left[lane] ^ ks.p[round - 1]) ^ Mix(ks, right[lane]);
  }
  for (int lane = 0; lane < N; ++lane) {
    const uint32_t l = left[lane];
    left[lane] = right[lane] ^ ks.p[0];
    right[lane] = l;
  }
}

inline void EncipherBlock(const KeySchedule& ks, uint32_t& left, uint32_t& right) {
  uint32_t l[1] = {left}, r[1] = {right};
  EncipherLanes<1>(ks, l, r);
  left = l[0];
  right = r[0];
}

}  // namespace ciphercore
