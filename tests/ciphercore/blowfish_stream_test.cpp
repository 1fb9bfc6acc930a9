// The stream step: remainders, splits, the shared chaining block and the
// unkeyed state.
#include "ciphercore/blowfish_stream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <numeric>

#include "ciphercore/blowfish_modes.h"
#include "tests/vectors/vector_file.h"

namespace ciphercore {
namespace {

using test_vectors::Bytes;

// A keyed stream that frees its schedule when the test ends.
struct Stream {
  BlowfishStream s;
  explicit Stream(const Bytes& key, const Bytes& iv = {}) {
    s.Init();
    EXPECT_TRUE(s.SetKey(key.data(), key.size()));
    s.SetChain(iv.data(), iv.size());
  }
  ~Stream() { s.Release(); }

  Bytes Run(bool encrypt, Mode mode, const Bytes& data) {
    Bytes out(BlowfishStream::OutputBound(data.size()));
    const size_t n = encrypt ? s.Encrypt(mode, data.data(), data.size(), out.data())
                             : s.Decrypt(mode, data.data(), data.size(), out.data());
    EXPECT_EQ(n % kBlockSize, 0u);
    out.resize(n);
    return out;
  }
};

const Bytes kKey = {'s', 'e', 'c', 'r', 'e', 't', ' ', 'k', 'e', 'y'};
const Bytes kIv = {9, 8, 7, 6, 5, 4, 3, 2};

Bytes Message(size_t length) {
  Bytes m(length);
  std::iota(m.begin(), m.end(), uint8_t{0x41});
  return m;
}

Bytes Slice(const Bytes& m, size_t from, size_t to) {
  return Bytes(m.begin() + from, m.begin() + to);
}

struct Case {
  bool encrypt;
  Mode mode;
};
const Case kCases[] = {
    {true, Mode::Ecb}, {false, Mode::Ecb}, {true, Mode::Cbc}, {false, Mode::Cbc}};

// Every split of a 43-byte message into three pieces, empty pieces included, gives
// the output of one call and the same remainder, in every mode and direction.
TEST(BlowfishStream, EverySplitGivesTheOutputOfOneCall) {
  const Bytes message = Message(43);
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << "encrypt " << c.encrypt << " cbc " << (c.mode == Mode::Cbc));
    Stream whole(kKey, kIv);
    const Bytes expected = whole.Run(c.encrypt, c.mode, message);
    ASSERT_EQ(expected.size(), 40u);
    const Remainder& expectedRest = c.encrypt ? whole.s.encryptRest : whole.s.decryptRest;
    ASSERT_EQ(expectedRest.count, 3);

    for (size_t i = 0; i <= message.size(); ++i) {
      for (size_t j = i; j <= message.size(); ++j) {
        Stream pieces(kKey, kIv);
        Bytes out = pieces.Run(c.encrypt, c.mode, Slice(message, 0, i));
        const Bytes b = pieces.Run(c.encrypt, c.mode, Slice(message, i, j));
        const Bytes e = pieces.Run(c.encrypt, c.mode, Slice(message, j, message.size()));
        out.insert(out.end(), b.begin(), b.end());
        out.insert(out.end(), e.begin(), e.end());
        ASSERT_EQ(out, expected) << "split at " << i << ", " << j;
        const Remainder& rest = c.encrypt ? pieces.s.encryptRest : pieces.s.decryptRest;
        ASSERT_EQ(0, std::memcmp(rest.bytes, expectedRest.bytes, 3));
        ASSERT_EQ(0, std::memcmp(pieces.s.chain, whole.s.chain, kBlockSize));
      }
    }
  }
}

// 13 bytes give one block and keep 5; 5 then 3 bytes give the block of all 8.
TEST(BlowfishStream, RemaindersAreKeptPerDirection) {
  Stream s(kKey);
  const Bytes message = Message(13);
  const Bytes out = s.Run(true, Mode::Ecb, message);
  ASSERT_EQ(out.size(), 8u);
  EXPECT_EQ(s.s.encryptRest.count, 5);
  EXPECT_EQ(0, std::memcmp(s.s.encryptRest.bytes, &message[8], 5));
  EXPECT_EQ(s.s.decryptRest.count, 0);

  // Decrypting in the meantime leaves the encryption remainder alone.
  EXPECT_TRUE(s.Run(false, Mode::Ecb, Bytes{1, 2}).empty());
  EXPECT_EQ(s.s.decryptRest.count, 2);
  EXPECT_EQ(s.s.encryptRest.count, 5);

  s.s.ClearRemainders();
  EXPECT_EQ(s.s.encryptRest.count, 0);
  EXPECT_EQ(s.s.decryptRest.count, 0);
  EXPECT_TRUE(s.Run(true, Mode::Ecb, Slice(message, 0, 5)).empty());
  EXPECT_EQ(s.Run(true, Mode::Ecb, Slice(message, 5, 8)), out);
}

// One chaining block serves both directions: a decryption after an encryption
// chains from the last ciphertext block, and the next encryption from the last
// block the decryption took in.
TEST(BlowfishStream, CbcDirectionsShareTheChainingBlock) {
  Stream s(kKey, kIv);
  KeySchedule ks;
  ExpandKey(ks, kKey.data(), kKey.size());

  const Bytes p1 = Message(8), c2 = Message(16), p3 = Message(8);
  const Bytes c1 = s.Run(true, Mode::Cbc, p1);
  const Bytes p2 = s.Run(false, Mode::Cbc, c2);
  const Bytes c3 = s.Run(true, Mode::Cbc, p3);

  Bytes chain = kIv, expected(8);
  CbcEncrypt(ks, chain.data(), p1.data(), expected.data(), 1);
  EXPECT_EQ(c1, expected);
  expected.resize(16);
  CbcDecrypt(ks, chain.data(), c2.data(), expected.data(), 2);
  EXPECT_EQ(p2, expected);
  expected.resize(8);
  CbcEncrypt(ks, chain.data(), p3.data(), expected.data(), 1);
  EXPECT_EQ(c3, expected);
}

// The chaining block takes the first 8 bytes of an IV, zero-filled after a short one.
TEST(BlowfishStream, ChainFromShortAndLongIv) {
  BlowfishStream s;
  s.Init();
  const uint8_t iv[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  s.SetChain(iv, 3);
  const uint8_t shortChain[8] = {1, 2, 3, 0, 0, 0, 0, 0};
  EXPECT_EQ(0, std::memcmp(s.chain, shortChain, 8));
  s.SetChain(iv, 10);
  EXPECT_EQ(0, std::memcmp(s.chain, iv, 8));
  s.SetChain(nullptr, 0);
  EXPECT_EQ(0, std::memcmp(s.chain, Bytes(8, 0).data(), 8));
}

// Without a key nothing is written and nothing changes.
TEST(BlowfishStream, UnkeyedStreamDoesNothing) {
  BlowfishStream s;
  s.Init();
  s.SetChain(kIv.data(), kIv.size());
  const BlowfishStream before = s;
  uint8_t out[32];
  const Bytes data = Message(20);
  EXPECT_EQ(s.Encrypt(Mode::Cbc, data.data(), data.size(), out), 0u);
  EXPECT_EQ(s.Decrypt(Mode::Ecb, data.data(), data.size(), out), 0u);
  EXPECT_EQ(s.schedule, nullptr);
  EXPECT_EQ(0, std::memcmp(s.chain, before.chain, kBlockSize));
  EXPECT_EQ(s.encryptRest.count, 0);
  EXPECT_EQ(s.decryptRest.count, 0);
  s.Release();
}

// Keying again rebuilds the schedule in place; the old key no longer applies.
TEST(BlowfishStream, KeyingAgainReplacesTheKey) {
  Stream s(kKey);
  KeySchedule* held = s.s.schedule;
  const Bytes other = {'o', 't', 'h', 'e', 'r'};
  ASSERT_TRUE(s.s.SetKey(other.data(), other.size()));
  EXPECT_EQ(s.s.schedule, held);
  Stream fresh(other);
  EXPECT_EQ(s.Run(true, Mode::Ecb, Message(16)), fresh.Run(true, Mode::Ecb, Message(16)));
}

}  // namespace
}  // namespace ciphercore
