// Password-based keys through the operating system's own cryptography, once per
// platform: key_derivation_posix.cpp (OpenSSL's libcrypto) and
// key_derivation_win32.cpp (CNG).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace plughost::platform {

// PBKDF2 with HMAC-SHA-256 (RFC 8018): size bytes derived from password and
// salt over iterations rounds into out. Throws CommandError when the library fails.
void DerivePbkdf2Sha256(const std::string& password, const unsigned char* salt, size_t saltSize,
                        uint32_t iterations, unsigned char* out, size_t size);

// size bytes from the operating system's random number generator. Throws
// CommandError when it fails.
void RandomBytes(unsigned char* out, size_t size);

}  // namespace plughost::platform
