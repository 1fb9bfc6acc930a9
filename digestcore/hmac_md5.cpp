// HMAC-MD5 (RFC 2104).
#include "digestcore/hmac_md5.h"

#include <cstring>

#include "hostbind/wipe.h"

namespace digestcore {

void HmacMd5State::Key(const uint8_t* key, size_t length) {
  uint8_t block[kMd5BlockSize] = {};
  // A 65-byte key becomes 16 digest bytes followed by 48 zeros, while a 64-byte key is used as it
  // is.
  if (length > kMd5BlockSize) {
    Md5State hashed;
    hashed.Start();
    hashed.Update(key, length);
    hashed.Final(block);
    hostbind::SecureWipe(&hashed, sizeof hashed);
  } else if (length > 0) {
    std::memcpy(block, key, length);
  }

  uint8_t inner[kMd5BlockSize];
  for (size_t i = 0; i < kMd5BlockSize; ++i) {
    inner[i] = block[i] ^ 0x36;
    outerKey[i] = block[i] ^ 0x5c;
  }
  outerKey[kMd5BlockSize] = 0;

  md5.Start();
  md5.Update(inner, sizeof inner);
  keyed = 1;
  hostbind::SecureWipe(block, sizeof block);
  hostbind::SecureWipe(inner, sizeof inner);
}

bool HmacMd5State::Final(uint8_t out[kMd5DigestSize]) {
  if (!keyed) return false;
  md5.Final(digest);
  // The inner digest is already saved in digest, so the same Md5State can be restarted for the
  // outer pass over 64 + 16 = 80 bytes.
  md5.Start();
  md5.Update(outerKey, kMd5BlockSize);
  md5.Update(digest, kMd5DigestSize);
  md5.Final(digest);
  // digest keeps its own copy of the result.
  std::memcpy(out, digest, kMd5DigestSize);
  return true;
}

}  // namespace digestcore
