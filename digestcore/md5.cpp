// MD5 (RFC 1321).
#include "digestcore/md5.h"

#include <bit>
#include <cstring>

namespace digestcore {
namespace {

// memcpy allows the input to sit at any alignment, as message blocks are read straight from the
// caller's data.
inline uint32_t LoadLe32(const uint8_t* bytes) {
  uint32_t word;
  std::memcpy(&word, bytes, 4);
  if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap32(word);
  return word;
}

inline void StoreLe32(uint8_t* bytes, uint32_t word) {
  if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap32(word);
  std::memcpy(bytes, &word, 4);
}

// The block buffer as bytes, in the order the words receive them.
inline uint8_t* BlockBytes(Md5State& state) {
  return reinterpret_cast<uint8_t*>(state.block);
}

// One step: a = b + ((a + f + x + t) <<< s). The round functions are written so
// that their terms do not wait on b where they need not:
//   F(b,c,d) = d ^ (b & (c ^ d))
//   G(b,c,d) = (b & d) + (c & ~d)   (the two terms share no bits)
//   H(b,c,d) = b ^ c ^ d
//   I(b,c,d) = c ^ (b | ~d)
#define MD5_STEP_F(a, b, c, d, x, t, s) \
  a += (d ^ (b & (c ^ d))) + (x) + (t); \
  a = std::rotl(a, s) + b;
// The term without b is added first, because b is the value the previous step has just produced
// and would otherwise hold up the sum.
#define MD5_STEP_G(a, b, c, d, x, t, s) \
  a += (c & ~d) + (x) + (t);            \
  a += (b & d);                         \
  a = std::rotl(a, s) + b;
#define MD5_STEP_H(a, b, c, d, x, t, s) \
  a += (b ^ c ^ d) + (x) + (t);         \
  a = std::rotl(a, s) + b;
#define MD5_STEP_I(a, b, c, d, x, t, s) \
  a += (c ^ (b | ~d)) + (x) + (t);      \
  a = std::rotl(a, s) + b;

// Mixes one 64-byte block at p into the four chaining words, which are updated in place.
void CompressOne(uint32_t& A, uint32_t& B, uint32_t& C, uint32_t& D, const uint8_t* p) {
  uint32_t x[16];
  for (int i = 0; i < 16; ++i) x[i] = LoadLe32(p + 4 * i);
  // Work on copies, since the original values are added back at the end. The steps rotate the
  // roles of a, b, c and d in their arguments instead of moving values. With i from 0 to 15, the
  // word index is i in round 1, (5i + 1) mod 16 in round 2, (3i + 5) mod 16 in round 3 and 7i mod
  // 16 in round 4.
  uint32_t a = A, b = B, c = C, d = D;

  // Round 1; the constants are floor(2^32 * |sin(i)|) for i = 1..64.
  MD5_STEP_F(a, b, c, d, x[0], 0xd76aa478, 7)
  MD5_STEP_F(d, a, b, c, x[1], 0xe8c7b756, 12)
  MD5_STEP_F(c, d, a, b, x[2], 0x242070db, 17)
  MD5_STEP_F(b, c, d, a, x[3], 0xc1bdceee, 22)
  MD5_STEP_F(a, b, c, d, x[4], 0xf57c0faf, 7)
  MD5_STEP_F(d, a, b, c, x[5], 0x4787c62a, 12)
  MD5_STEP_F(c, d, a, b, x[6], 0xa8304613, 17)
  MD5_STEP_F(b, c, d, a, x[7], 0xfd469501, 22)
  MD5_STEP_F(a, b, c, d, x[8], 0x698098d8, 7)
  MD5_STEP_F(d, a, b, c, x[9], 0x8b44f7af, 12)
  MD5_STEP_F(c, d, a, b, x[10], 0xffff5bb1, 17)
  MD5_STEP_F(b, c, d, a, x[11], 0x895cd7be, 22)
  MD5_STEP_F(a, b, c, d, x[12], 0x6b901122, 7)
  MD5_STEP_F(d, a, b, c, x[13], 0xfd987193, 12)
  MD5_STEP_F(c, d, a, b, x[14], 0xa679438e, 17)
  MD5_STEP_F(b, c, d, a, x[15], 0x49b40821, 22)

  // Round 2.
  MD5_STEP_G(a, b, c, d, x[1], 0xf61e2562, 5)
  MD5_STEP_G(d, a, b, c, x[6], 0xc040b340, 9)
  MD5_STEP_G(c, d, a, b, x[11], 0x265e5a51, 14)
  MD5_STEP_G(b, c, d, a, x[0], 0xe9b6c7aa, 20)
  MD5_STEP_G(a, b, c, d, x[5], 0xd62f105d, 5)
  MD5_STEP_G(d, a, b, c, x[10], 0x02441453, 9)
  MD5_STEP_G(c, d, a, b, x[15], 0xd8a1e681, 14)
  MD5_STEP_G(b, c, d, a, x[4], 0xe7d3fbc8, 20)
  MD5_STEP_G(a, b, c, d, x[9], 0x21e1cde6, 5)
  MD5_STEP_G(d, a, b, c, x[14], 0xc33707d6, 9)
  MD5_STEP_G(c, d, a, b, x[3], 0xf4d50d87, 14)
  MD5_STEP_G(b, c, d, a, x[8], 0x455a14ed, 20)
  MD5_STEP_G(a, b, c, d, x[13], 0xa9e3e905, 5)
  MD5_STEP_G(d, a, b, c, x[2], 0xfcefa3f8, 9)
  MD5_STEP_G(c, d, a, b, x[7], 0x676f02d9, 14)
  MD5_STEP_G(b, c, d, a, x[12], 0x8d2a4c8a, 20)

  // Round 3.
  MD5_STEP_H(a, b, c, d, x[5], 0xfffa3942, 4)
  MD5_STEP_H(d, a, b, c, x[8], 0x8771f681, 11)
  MD5_STEP_H(c, d, a, b, x[11], 0x6d9d6122, 16)
  MD5_STEP_H(b, c, d, a, x[14], 0xfde5380c, 23)
  MD5_STEP_H(a, b, c, d, x[1], 0xa4beea44, 4)
  MD5_STEP_H(d, a, b, c, x[4], 0x4bdecfa9, 11)
  MD5_STEP_H(c, d, a, b, x[7], 0xf6bb4b60, 16)
  MD5_STEP_H(b, c, d, a, x[10], 0xbebfbc70, 23)
  MD5_STEP_H(a, b, c, d, x[13], 0x289b7ec6, 4)
  MD5_STEP_H(d, a, b, c, x[0], 0xeaa127fa, 11)
  MD5_STEP_H(c, d, a, b, x[3], 0xd4ef3085, 16)
  MD5_STEP_H(b, c, d, a, x[6], 0x04881d05, 23)
  MD5_STEP_H(a, b, c, d, x[9], 0xd9d4d039, 4)
  MD5_STEP_H(d, a, b, c, x[12], 0xe6db99e5, 11)
  MD5_STEP_H(c, d, a, b, x[15], 0x1fa27cf8, 16)
  MD5_STEP_H(b, c, d, a, x[2], 0xc4ac5665, 23)

  // Round 4.
  MD5_STEP_I(a, b, c, d, x[0], 0xf4292244, 6)
  MD5_STEP_I(d, a, b, c, x[7], 0x432aff97, 10)
  MD5_STEP_I(c, d, a, b, x[14], 0xab9423a7, 15)
  MD5_STEP_I(b, c, d, a, x[5], 0xfc93a039, 21)
  MD5_STEP_I(a, b, c, d, x[12], 0x655b59c3, 6)
  MD5_STEP_I(d, a, b, c, x[3], 0x8f0ccc92, 10)
  MD5_STEP_I(c, d, a, b, x[10], 0xffeff47d, 15)
  MD5_STEP_I(b, c, d, a, x[1], 0x85845dd1, 21)
  MD5_STEP_I(a, b, c, d, x[8], 0x6fa87e4f, 6)
  MD5_STEP_I(d, a, b, c, x[15], 0xfe2ce6e0, 10)
  MD5_STEP_I(c, d, a, b, x[6], 0xa3014314, 15)
  MD5_STEP_I(b, c, d, a, x[13], 0x4e0811a1, 21)
  MD5_STEP_I(a, b, c, d, x[4], 0xf7537e82, 6)
  MD5_STEP_I(d, a, b, c, x[11], 0xbd3af235, 10)
  MD5_STEP_I(c, d, a, b, x[2], 0x2ad7d2bb, 15)
  MD5_STEP_I(b, c, d, a, x[9], 0xeb86d391, 21)

  A += a;
  B += b;
  C += c;
  D += d;
}

#undef MD5_STEP_F
#undef MD5_STEP_G
#undef MD5_STEP_H
#undef MD5_STEP_I

}  // namespace

// Runs count consecutive blocks through the chain, held in locals until the end. A count of 0
// reads no data and leaves the chain as it was, which Update relies on.
void Md5Compress(uint32_t chain[4], const uint8_t* blocks, size_t count) {
  uint32_t a = chain[0], b = chain[1], c = chain[2], d = chain[3];
  for (size_t i = 0; i < count; ++i) CompressOne(a, b, c, d, blocks + kMd5BlockSize * i);
  chain[0] = a;
  chain[1] = b;
  chain[2] = c;
  chain[3] = d;
}

void Md5State::Start() {
  // Clears the bit count, the fill count and the buffer along with the chain. Start must run
  // before the first Update, because the chain has to hold the MD5 initial values set below.
  std::memset(this, 0, sizeof *this);
  chain[0] = 0x67452301;
  chain[1] = 0xefcdab89;
  chain[2] = 0x98badcfe;
  chain[3] = 0x10325476;
}

void Md5State::Update(const uint8_t* data, size_t length) {
  // Returns before data is used, so a null pointer is fine with length 0.
  if (length == 0) return;
  // The message length is kept in bits, modulo 2^64, split over two words. With bitsLow at
  // 0xfffffff8, one more byte adds 8, leaving bitsLow 0 and carrying 1 into bitsHigh.
  const uint64_t bits = (uint64_t{bitsHigh} << 32 | bitsLow) + (uint64_t{length} << 3);
  bitsLow = static_cast<uint32_t>(bits);
  bitsHigh = static_cast<uint32_t>(bits >> 32);

  uint8_t* buffer = BlockBytes(*this);
  // Tops up a partly filled block first. With count 60 and 100 new bytes, 4 complete the block, 64
  // are hashed directly from data and the last 32 wait in the buffer.
  if (count > 0) {
    const size_t fill = kMd5BlockSize - count;
    // When length equals fill the block is full and gets compressed at once, so count stays below
    // 64 between calls. Final depends on that for its padding byte.
    if (length < fill) {
      std::memcpy(buffer + count, data, length);
      count += static_cast<uint32_t>(length);
      return;
    }
    std::memcpy(buffer + count, data, fill);
    Md5Compress(chain, buffer, 1);
    data += fill;
    length -= fill;
  }
  const size_t blocks = length / kMd5BlockSize;
  // Whole blocks are hashed from the caller's memory without passing through the buffer.
  Md5Compress(chain, data, blocks);
  data += blocks * kMd5BlockSize;
  length %= kMd5BlockSize;
  if (length > 0) std::memcpy(buffer, data, length);
  count = static_cast<uint32_t>(length);
}

void Md5State::Final(uint8_t digest[kMd5DigestSize]) {
  uint8_t* buffer = BlockBytes(*this);
  // At most 63 bytes are waiting, so there is room for the 0x80 that marks the end of the message.
  buffer[count++] = 0x80;
  // The last 8 bytes of the final block hold the length. With 55 bytes waiting, count is now 56
  // and one block is enough; with 56 it is 57, so this block is padded out and a second one
  // carries the length.
  if (count > 56) {
    std::memset(buffer + count, 0, kMd5BlockSize - count);
    Md5Compress(chain, buffer, 1);
    count = 0;
  }
  std::memset(buffer + count, 0, 56 - count);
  // The bit count goes in little-endian with its low word first; a 3-byte message stores 24 here
  // and 0 after it.
  StoreLe32(buffer + 56, bitsLow);
  StoreLe32(buffer + 60, bitsHigh);
  Md5Compress(chain, buffer, 1);
  // The chain and the bit count stay as they are, so a later Update goes on from the finished
  // hash. A new message needs Start first, as in HmacMd5State::Final.
  count = 0;
  // Words are written low byte first: 0x67452301 would come out as 01 23 45 67.
  for (int i = 0; i < 4; ++i) StoreLe32(digest + 4 * i, chain[i]);
}

}  // namespace digestcore
