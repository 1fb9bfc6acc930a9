// HMAC with MD5 and a 64-byte block (RFC 2104).
#pragma once

#include <cstddef>
#include <cstdint>

#include "digestcore/md5.h"

namespace digestcore {

// The state of one HMAC object, in host memory like Md5State. The running hash
// comes first, so code that only knows Md5State can feed it. All zero bytes is
// the unkeyed state.
struct HmacMd5State {
  Md5State md5;          // the running inner hash; after Final, the finished outer hash
  uint8_t outerKey[65];  // key XOR 0x5c in the first 64 bytes; the 65th stays zero
  uint8_t digest[kMd5DigestSize];
  uint8_t keyed;  // 1 once Key has run; lives in what would be padding

  // Keys the object: a key longer than 64 bytes is replaced by its MD5 digest,
  // the inner block (key XOR 0x36) starts the running hash. key may be null when
  // length is 0.
  void Key(const uint8_t* key, size_t length);

  void Update(const uint8_t* data, size_t length) { md5.Update(data, length); }

  // Finishes the inner hash, hashes the outer block and it, and writes the result
  // to `out` (and the digest buffer). The object is not keyed again: further
  // Update and Final calls continue from the finished outer hash. On an object
  // that was never keyed it writes nothing, changes nothing and returns false.
  bool Final(uint8_t out[kMd5DigestSize]);
};
static_assert(sizeof(HmacMd5State) == 176);

}  // namespace digestcore
