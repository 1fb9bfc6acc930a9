// The block cipher, its key schedule and its two modes against the published
// vectors and the key rules.
#include "ciphercore/blowfish.h"

#include <gtest/gtest.h>

#include <cstring>
#include <numeric>

#include "ciphercore/blowfish_modes.h"
#include "tests/vectors/vector_file.h"

namespace ciphercore {
namespace {

using test_vectors::Bytes;
using test_vectors::FromHex;
using test_vectors::ReadVectors;
using test_vectors::ToHex;

KeySchedule Schedule(const Bytes& key) {
  KeySchedule ks;
  ExpandKey(ks, key.data(), key.size());
  return ks;
}

Bytes Ecb(const KeySchedule& ks, const Bytes& in, bool encrypt) {
  Bytes out(in.size());
  (encrypt ? EcbEncrypt : EcbDecrypt)(ks, in.data(), out.data(), in.size() / kBlockSize);
  return out;
}

// Every single-block vector, whatever the key length: ECB enciphers to the
// published value and back; so does CBC from an all-zero chaining block.
void CheckSingleBlockVectors(const char* file, size_t expectedCount) {
  const auto vectors = ReadVectors(file);
  ASSERT_EQ(vectors.size(), expectedCount);
  for (const auto& v : vectors) {
    SCOPED_TRACE(v[0] + " " + v[1]);
    const KeySchedule ks = Schedule(FromHex(v[0]));
    const Bytes plain = FromHex(v[1]);
    EXPECT_EQ(ToHex(Ecb(ks, plain, true)), v[2]);
    EXPECT_EQ(Ecb(ks, FromHex(v[2]), false), plain);

    uint8_t chain[8] = {};
    Bytes out(8);
    CbcEncrypt(ks, chain, plain.data(), out.data(), 1);
    EXPECT_EQ(ToHex(out), v[2]);
    EXPECT_EQ(ToHex(chain, 8), v[2]);  // the result is the new chaining block
    std::memset(chain, 0, 8);
    CbcDecrypt(ks, chain, FromHex(v[2]).data(), out.data(), 1);
    EXPECT_EQ(out, plain);
    EXPECT_EQ(ToHex(chain, 8), v[2]);  // the enciphered input is the new chaining block
  }
}

TEST(BlowfishVectors, EcbEightByteKeys) {
  CheckSingleBlockVectors("blowfish_ecb.txt", 34);
}

TEST(BlowfishVectors, KeysOfOneToTwentyFourBytes) {
  CheckSingleBlockVectors("blowfish_setkey.txt", 24);
}

// The chaining vector, in one call of each direction and in place.
TEST(BlowfishVectors, Cbc) {
  const auto vectors = ReadVectors("blowfish_cbc.txt");
  ASSERT_EQ(vectors.size(), 1u);
  const auto& v = vectors[0];
  const KeySchedule ks = Schedule(FromHex(v[0]));
  const Bytes iv = FromHex(v[1]), plain = FromHex(v[2]), cipher = FromHex(v[3]);
  const size_t blocks = plain.size() / 8;

  Bytes chain = iv, out(plain.size());
  CbcEncrypt(ks, chain.data(), plain.data(), out.data(), blocks);
  EXPECT_EQ(ToHex(out), v[3]);
  EXPECT_EQ(Bytes(out.end() - 8, out.end()), chain);

  chain = iv;
  Bytes inPlace = cipher;
  CbcDecrypt(ks, chain.data(), inPlace.data(), inPlace.data(), blocks);
  EXPECT_EQ(inPlace, plain);
  EXPECT_EQ(Bytes(cipher.end() - 8, cipher.end()), chain);
}

// Many blocks at once (the interleaved paths and their tails) agree with one
// block at a time, in separate and in the same buffers.
TEST(BlowfishModes, ManyBlocksMatchOneAtATime) {
  const KeySchedule ks = Schedule(FromHex("0123456789ABCDEFF0E1D2C3B4A59687"));
  for (size_t blocks : {1u, 3u, 4u, 5u, 8u, 11u, 12u, 13u, 16u, 23u}) {
    SCOPED_TRACE(blocks);
    Bytes plain(blocks * 8);
    std::iota(plain.begin(), plain.end(), uint8_t{7});

    Bytes ecb = Ecb(ks, plain, true), cbc(plain.size());
    uint8_t chain[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    CbcEncrypt(ks, chain, plain.data(), cbc.data(), blocks);

    uint8_t stepChain[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    for (size_t i = 0; i < blocks; ++i) {
      uint8_t one[8];
      EcbEncrypt(ks, &plain[8 * i], one, 1);
      EXPECT_EQ(0, std::memcmp(one, &ecb[8 * i], 8));
      uint8_t mixed[8];
      for (int j = 0; j < 8; ++j) mixed[j] = plain[8 * i + j] ^ stepChain[j];
      EcbEncrypt(ks, mixed, stepChain, 1);
      EXPECT_EQ(0, std::memcmp(stepChain, &cbc[8 * i], 8));
    }
    EXPECT_EQ(0, std::memcmp(chain, stepChain, 8));

    Bytes inPlace = ecb;
    EcbDecrypt(ks, inPlace.data(), inPlace.data(), blocks);
    EXPECT_EQ(inPlace, plain);
    inPlace = cbc;
    uint8_t back[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    CbcDecrypt(ks, back, inPlace.data(), inPlace.data(), blocks);
    EXPECT_EQ(inPlace, plain);
    EXPECT_EQ(0, std::memcmp(back, chain, 8));
  }
}

TEST(BlowfishKey, OnlyTheFirst72BytesCount) {
  Bytes key(72);
  std::iota(key.begin(), key.end(), uint8_t{1});
  Bytes longer = key;
  longer.insert(longer.end(), {0xAA, 0xBB, 0xCC});
  Bytes changedLast = key;
  changedLast[71] ^= 0xFF;

  const Bytes block = FromHex("0123456789ABCDEF");
  const Bytes expected = Ecb(Schedule(key), block, true);
  EXPECT_EQ(Ecb(Schedule(longer), block, true), expected);
  EXPECT_NE(Ecb(Schedule(changedLast), block, true), expected);
}

TEST(BlowfishKey, EmptyKeyIsTheSingleByteZero) {
  KeySchedule empty;
  ExpandKey(empty, nullptr, 0);
  const KeySchedule zero = Schedule(Bytes{0});
  EXPECT_EQ(0, std::memcmp(&empty, &zero, sizeof(KeySchedule)));
  EXPECT_EQ(ToHex(Ecb(empty, Bytes(8, 0), true)), ToHex(Ecb(zero, Bytes(8, 0), true)));
}

}  // namespace
}  // namespace ciphercore
