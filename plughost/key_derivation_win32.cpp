/*
 * Each public function checks that its sizes fit CNG's ULONG, makes the CNG calls and turns a
 * failing status into a CommandError that carries the code.
 */
#include <windows.h>
// After windows.h, which it needs.
#include <bcrypt.h>

#include <climits>
#include <cstdio>
#include <string>

#include "plughost/files.h"
#include "plughost/key_derivation.h"

namespace plughost::platform {
namespace {

// An NTSTATUS is negative for warnings and errors, so zero and the positive informational codes
// count as success.
bool Succeeded(NTSTATUS status) {
  return status >= 0;
}

// Printed as unsigned, so -1 reads 0xFFFFFFFF; those ten characters and the terminator fit in
// text.
std::string Status(NTSTATUS status) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(status));
  return text;
}

}  // namespace

void DerivePbkdf2Sha256(const std::string& password, const unsigned char* salt, size_t saltSize,
                        uint32_t iterations, unsigned char* out, size_t size) {
  // ULONG has 32 bits, so a larger size_t would be cut short by the casts below.
  if (password.size() > ULONG_MAX || saltSize > ULONG_MAX || size > ULONG_MAX)
    throw CommandError("the password, salt or key is too long to derive");
  BCRYPT_ALG_HANDLE hmac = nullptr;
  // The HMAC flag is needed because PBKDF2 uses the hash as a keyed function.
  NTSTATUS status = BCryptOpenAlgorithmProvider(&hmac, BCRYPT_SHA256_ALGORITHM, nullptr,
                                                BCRYPT_ALG_HANDLE_HMAC_FLAG);
  if (Succeeded(status)) {
    // The function reads the password and salt only; its parameters are not const.
    status = BCryptDeriveKeyPBKDF2(
        hmac, reinterpret_cast<PUCHAR>(const_cast<char*>(password.data())),
        static_cast<ULONG>(password.size()), const_cast<PUCHAR>(salt), static_cast<ULONG>(saltSize),
        iterations, out, static_cast<ULONG>(size), 0);
    // Closed whether or not the derivation worked, and before the throw below, so the handle does
    // not leak.
    BCryptCloseAlgorithmProvider(hmac, 0);
  }
  if (!Succeeded(status))
    throw CommandError("the key could not be derived from the password (CNG status " +
                       Status(status) + ")");
}

void RandomBytes(unsigned char* out, size_t size) {
  if (size > ULONG_MAX) throw CommandError("too many random bytes asked for");
  // The null handle belongs with the flag, which selects the system's preferred generator.
  const NTSTATUS status =
      BCryptGenRandom(nullptr, out, static_cast<ULONG>(size), BCRYPT_USE_SYSTEM_PREFERRED_RNG);
  if (!Succeeded(status))
    throw CommandError("no random bytes from the system (CNG status " + Status(status) + ")");
}

}  // namespace plughost::platform
