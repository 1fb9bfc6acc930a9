// Blowfish in electronic-codebook and cipher-block-chaining mode, over whole
// 8-byte blocks. `in` and `out` may be the same buffer but must not otherwise
// overlap.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ciphercore/blowfish.h"

namespace ciphercore {

// Each block enciphered or deciphered alone.
void EcbEncrypt(const KeySchedule& ks, const uint8_t* in, uint8_t* out, size_t blocks);
void EcbDecrypt(const KeySchedule& ks, const uint8_t* in, uint8_t* out, size_t blocks);

// `chain` is the 8-byte chaining block. Encryption XORs each block with it,
// enciphers, and makes the result the new chaining block; decryption deciphers,
// XORs with it, and makes the enciphered input the new chaining block. On return
// it holds the value that continues the message.
void CbcEncrypt(const KeySchedule& ks, uint8_t* chain, const uint8_t* in, uint8_t* out,
                size_t blocks);
void CbcDecrypt(const KeySchedule& ks, uint8_t* chain, const uint8_t* in, uint8_t* out,
                size_t blocks);

}  // namespace ciphercore
