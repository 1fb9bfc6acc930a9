// HMAC-MD5 against RFC 2202, for every split of the data, the key length rules,
// and Final without keying again.
#include "digestcore/hmac_md5.h"

#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <string>

#include "tests/vectors/vector_file.h"

namespace digestcore {
namespace {

using test_vectors::Bytes;
using test_vectors::FromHex;
using test_vectors::ReadVectors;
using test_vectors::ToHex;

HmacMd5State Keyed(const Bytes& key) {
  HmacMd5State s = {};
  s.Key(key.data(), key.size());
  return s;
}

std::string Hmac(const Bytes& key, const Bytes& data, size_t i = 0, size_t j = 0) {
  HmacMd5State s = Keyed(key);
  s.Update(data.data(), i);
  s.Update(data.data() + i, j - i);
  s.Update(data.data() + j, data.size() - j);
  uint8_t out[kMd5DigestSize];
  EXPECT_TRUE(s.Final(out));
  EXPECT_EQ(0, std::memcmp(out, s.digest, sizeof out));
  return ToHex(out, sizeof out);
}

TEST(HmacMd5Vectors, Rfc2202InEverySplit) {
  const auto vectors = ReadVectors("hmac_md5.txt");
  ASSERT_EQ(vectors.size(), 7u);
  for (const auto& v : vectors) {
    const Bytes key = FromHex(v[0]), data = FromHex(v[1]);
    SCOPED_TRACE(v[0]);
    for (size_t i = 0; i <= data.size(); ++i)
      for (size_t j = i; j <= data.size(); ++j)
        ASSERT_EQ(Hmac(key, data, i, j), v[2]) << i << "," << j;
  }
}

Bytes Md5Of(const Bytes& data) {
  Md5State s;
  s.Start();
  s.Update(data.data(), data.size());
  Bytes digest(kMd5DigestSize);
  s.Final(digest.data());
  return digest;
}

// Keys of 0 and 64 bytes are padded with zeros; a 65-byte key is hashed first.
TEST(HmacMd5Key, LengthRules) {
  const Bytes data = {'d', 'a', 't', 'a'};
  EXPECT_EQ(Hmac({}, data), Hmac(Bytes(64, 0), data));

  Bytes key64(64);
  std::iota(key64.begin(), key64.end(), uint8_t{1});
  EXPECT_NE(Hmac(key64, data), Hmac(Md5Of(key64), data));
  Bytes zeroTail = key64;
  zeroTail[63] = 0;
  EXPECT_EQ(Hmac(zeroTail, data), Hmac(Bytes(key64.begin(), key64.end() - 1), data));

  Bytes key65 = key64;
  key65.push_back(65);
  const Bytes keyDigest = Md5Of(key65);
  EXPECT_EQ(Hmac(key65, data), Hmac(keyDigest, data));

  const HmacMd5State s = Keyed(key65);
  EXPECT_EQ(s.outerKey[0], keyDigest[0] ^ 0x5c);
  EXPECT_EQ(s.outerKey[16], 0x5c);
  EXPECT_EQ(s.outerKey[64], 0);
}

// Final is not followed by keying: the running state is the finished outer hash
// (64 + 16 bytes counted). A second Final finalises that state as its inner hash
// and wraps it in the stored outer block again.
TEST(HmacMd5Final, SecondFinalContinuesFromTheOuterHash) {
  HmacMd5State s = Keyed({'k', 'e', 'y'});
  s.Update(reinterpret_cast<const uint8_t*>("message"), 7);
  uint8_t first[kMd5DigestSize], second[kMd5DigestSize];
  ASSERT_TRUE(s.Final(first));
  EXPECT_EQ(s.md5.bitsLow, 8u * (64 + 16));
  EXPECT_EQ(0, std::memcmp(s.md5.chain, first, sizeof first));

  Md5State running = s.md5;
  uint8_t inner[kMd5DigestSize];
  running.Final(inner);
  Bytes outer(s.outerKey, s.outerKey + 64);
  outer.insert(outer.end(), inner, inner + kMd5DigestSize);
  const Bytes expectedSecond = Md5Of(outer);

  ASSERT_TRUE(s.Final(second));
  EXPECT_NE(0, std::memcmp(first, second, sizeof first));
  EXPECT_EQ(0, std::memcmp(second, expectedSecond.data(), sizeof second));

  // Keying again restores a real HMAC.
  s.Key(reinterpret_cast<const uint8_t*>("key"), 3);
  s.Update(reinterpret_cast<const uint8_t*>("message"), 7);
  ASSERT_TRUE(s.Final(second));
  EXPECT_EQ(0, std::memcmp(first, second, sizeof first));
}

// An object that was never keyed gives no result and keeps its state.
TEST(HmacMd5Final, UnkeyedGivesNothing) {
  HmacMd5State s;
  std::memset(&s, 0, sizeof s);  // the host hands out zeroed instance data
  uint8_t out[kMd5DigestSize] = {};
  EXPECT_FALSE(s.Final(out));
  const Bytes zero(sizeof s, 0);
  EXPECT_EQ(0, std::memcmp(&s, zero.data(), sizeof s));
  EXPECT_EQ(ToHex(out, 16), std::string(32, '0'));
}

}  // namespace
}  // namespace digestcore
