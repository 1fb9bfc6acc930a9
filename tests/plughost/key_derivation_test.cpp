// The platform's PBKDF2 with HMAC-SHA-256 against published answers, and its
// random bytes.
#include "plughost/key_derivation.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// Writes two lowercase digits a byte with no separator, the spelling the expected answers use. The
// buffer has room for both digits and the terminating zero that snprintf adds.
std::string Hex(const std::vector<unsigned char>& bytes) {
  std::string hex;
  char two[3];
  for (unsigned char byte : bytes) {
    std::snprintf(two, sizeof two, "%02x", byte);
    hex += two;
  }
  return hex;
}

TEST(KeyDerivation, KnownAnswers) {
  struct Case {
    const char* password;
    // A std::string carries its own length, so a salt of raw bytes would pass whole even with a
    // zero byte in it.
    std::string salt;
    uint32_t iterations;
    // Bytes to derive. The expected text has twice as many digits: 24 bytes give 48.
    size_t size;
    const char* expected;
  };
  const Case cases[] = {
      // RFC 7914, section 11.
      {"passwd", "salt", 1, 64,
       "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc"
       "49ca9cccf179b645991664b39d77ef317c71b845b1e30bd509112041d3a19783"},
      // "openssl enc -bf-cbc -pbkdf2 -P -S 0102030405060708 -pass pass:secret":
      // key 655EC7E9609AD23D787EFD751F2DAD3F, iv B5F58E5E8EF9CF1C.
      {"secret", std::string("\x01\x02\x03\x04\x05\x06\x07\x08", 8), 10000, 24,
       "655ec7e9609ad23d787efd751f2dad3fb5f58e5e8ef9cf1c"},
  };
  for (const Case& c : cases) {
    std::vector<unsigned char> out(c.size);
    plughost::platform::DerivePbkdf2Sha256(c.password,
                                           reinterpret_cast<const unsigned char*>(c.salt.data()),
                                           c.salt.size(), c.iterations, out.data(), out.size());
    EXPECT_EQ(Hex(out), c.expected) << c.password << ", " << c.iterations << " rounds";
  }
}

TEST(KeyDerivation, RandomBytesDiffer) {
  std::vector<unsigned char> a(16), b(16);
  plughost::platform::RandomBytes(a.data(), a.size());
  plughost::platform::RandomBytes(b.data(), b.size());
  // Two random draws of 16 bytes match by chance once in 2^128.
  EXPECT_NE(a, b);
  // The vector starts zeroed, so this catches a call that left the first buffer untouched while
  // the second was filled.
  EXPECT_NE(Hex(a), std::string(32, '0'));
}

}  // namespace
