/*
 * Both functions fill a caller's buffer completely or throw CommandError: one with a key computed
 * by libcrypto, the other with bytes from the kernel.
 */
#include <openssl/evp.h>
#include <sys/random.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "plughost/files.h"
#include "plughost/key_derivation.h"

namespace plughost::platform {

void DerivePbkdf2Sha256(const std::string& password, const unsigned char* salt, size_t saltSize,
                        uint32_t iterations, unsigned char* out, size_t size) {
  // libcrypto takes these lengths as int, so each is checked before the casts run, and 1 is its
  // only success result.
  if (password.size() > INT_MAX || saltSize > INT_MAX || iterations > INT_MAX || size > INT_MAX ||
      PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt,
                        static_cast<int>(saltSize), static_cast<int>(iterations), EVP_sha256(),
                        static_cast<int>(size), out) != 1)
    throw CommandError("the key could not be derived from the password (libcrypto failed)");
}

void RandomBytes(unsigned char* out, size_t size) {
  // getrandom may return fewer bytes than asked: after 256 of 300, the loop asks for the remaining
  // 44.
  while (size > 0) {
    const ssize_t n = getrandom(out, size, 0);
    if (n < 0) {
      // A signal arrived before any bytes did, so the same request is repeated.
      if (errno == EINTR) continue;
      throw CommandError(std::string("no random bytes from the system: ") + std::strerror(errno));
    }
    out += n;
    size -= static_cast<size_t>(n);
  }
}

}  // namespace plughost::platform
