// MD5 against the published suites, for every split of the input, and the
// finalisation that does not restart the state.
#include "digestcore/md5.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tests/vectors/vector_file.h"

namespace digestcore {
namespace {

using test_vectors::Bytes;
using test_vectors::FromHex;
using test_vectors::ReadVectors;
using test_vectors::ToHex;

// The digest of the pieces m[0..i), m[i..j), m[j..end) fed in three calls.
std::string DigestInThree(const Bytes& m, size_t i, size_t j) {
  Md5State s;
  s.Start();
  s.Update(m.data(), i);
  s.Update(m.data() + i, j - i);
  s.Update(m.data() + j, m.size() - j);
  uint8_t digest[kMd5DigestSize];
  s.Final(digest);
  return ToHex(digest, sizeof digest);
}

TEST(Md5Vectors, Rfc1321SuiteInEverySplit) {
  const auto vectors = ReadVectors("md5.txt");
  ASSERT_EQ(vectors.size(), 7u);
  for (const auto& v : vectors) {
    const Bytes m = v[0] == "-" ? Bytes{} : FromHex(v[0]);
    SCOPED_TRACE(v[0]);
    for (size_t i = 0; i <= m.size(); ++i)
      for (size_t j = i; j <= m.size(); ++j)
        ASSERT_EQ(DigestInThree(m, i, j), v[1]) << i << "," << j;
  }
}

// 55, 56, 63, 64 and 65 bytes around the one- and two-block padding, and a million
// bytes, in one call and in pieces that cross block edges at odd places.
TEST(Md5Vectors, RepeatedBytes) {
  const auto vectors = ReadVectors("md5_repeat.txt");
  ASSERT_EQ(vectors.size(), 6u);
  for (const auto& v : vectors) {
    const Bytes m(std::stoul(v[2]), FromHex(v[1])[0]);
    SCOPED_TRACE(v[2]);
    EXPECT_EQ(DigestInThree(m, 0, 0), v[3]);
    EXPECT_EQ(DigestInThree(m, m.size() / 3, m.size() / 3 + 1), v[3]);

    Md5State s;
    s.Start();
    for (size_t at = 0, piece = 1; at < m.size(); at += piece, piece = piece % 97 + 13)
      s.Update(m.data() + at, std::min(piece, m.size() - at));
    uint8_t digest[kMd5DigestSize];
    s.Final(digest);
    EXPECT_EQ(ToHex(digest, sizeof digest), v[3]);
  }
}

// Final leaves A..D holding the digest, the bit count as it was and the block
// empty; a second Final pads that state again, so it differs from the first and
// equals one compression of the padding block over the first digest.
TEST(Md5Final, SecondFinalPadsTheFinishedStateAgain) {
  for (size_t length : {3u, 55u, 56u, 64u, 100u}) {
    SCOPED_TRACE(length);
    const Bytes m(length, 'x');
    Md5State s;
    s.Start();
    s.Update(m.data(), m.size());
    uint8_t first[kMd5DigestSize], second[kMd5DigestSize];
    s.Final(first);
    EXPECT_EQ(s.count, 0u);
    EXPECT_EQ(s.bitsLow, 8 * length);
    EXPECT_EQ(s.bitsHigh, 0u);
    EXPECT_EQ(0, std::memcmp(s.chain, first, sizeof first));  // little-endian words

    uint32_t chain[4];
    std::memcpy(chain, first, sizeof chain);
    uint8_t pad[kMd5BlockSize] = {0x80};
    const uint32_t bits = static_cast<uint32_t>(8 * length);
    std::memcpy(pad + 56, &bits, 4);
    Md5Compress(chain, pad, 1);

    s.Final(second);
    EXPECT_NE(0, std::memcmp(first, second, sizeof first));
    EXPECT_EQ(0, std::memcmp(second, chain, sizeof second));
  }
}

// Update after Final continues from the finished state rather than restarting.
TEST(Md5Final, UpdateAfterFinalContinues) {
  Md5State s;
  s.Start();
  uint8_t digest[kMd5DigestSize], again[kMd5DigestSize];
  s.Final(digest);
  EXPECT_EQ(ToHex(digest, 16), "D41D8CD98F00B204E9800998ECF8427E");
  s.Update(reinterpret_cast<const uint8_t*>("abc"), 3);
  s.Final(again);
  EXPECT_NE(ToHex(again, 16), "900150983CD24FB0D6963F7D28E17F72");
  EXPECT_EQ(s.bitsLow, 24u);
}

// The bit count carries into its high word.
TEST(Md5State, BitCountCarriesIntoTheHighWord) {
  Md5State s;
  s.Start();
  s.bitsLow = 0xFFFFFFF8u;
  s.Update(reinterpret_cast<const uint8_t*>("ab"), 2);
  EXPECT_EQ(s.bitsLow, 8u);
  EXPECT_EQ(s.bitsHigh, 1u);
}

}  // namespace
}  // namespace digestcore
