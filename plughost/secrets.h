// Keys, IVs and passwords come from a file or an environment variable, never from the
// command line, where other users of the machine could read them. Their bytes
// are wiped from our memory when no longer needed.
#pragma once

#include <string>
#include <vector>

#include "hostbind/wipe.h"

namespace plughost {

// Where a secret is read from: "--key-file PATH" or "--key-env NAME" (the
// option prefix is "key" or "iv"). Empty when neither was given.
struct SecretSource {
  std::string file;
  std::string environment;
  bool Given() const { return !file.empty() || !environment.empty(); }
  bool FromStandardInput() const { return file == "-"; }
};

// A secret's bytes, wiped when it goes.
class Secret {
 public:
  Secret() = default;
  explicit Secret(size_t capacity) { bytes_.reserve(capacity); }
  ~Secret() { hostbind::SecureWipe(bytes_.data(), bytes_.capacity()); }
  Secret(const Secret&) = delete;
  Secret& operator=(const Secret&) = delete;
  Secret(Secret&& other) noexcept : bytes_(std::move(other.bytes_)) {}
  const std::string& bytes() const { return bytes_; }
  std::string& bytes() { return bytes_; }
  size_t size() const { return bytes_.size(); }

 private:
  std::string bytes_;
};

// Takes "--<name>-file X" and "--<name>-env X" out of args.
SecretSource TakeSecretOption(std::vector<std::string>& args, const std::string& name);

// Whether others may know the secret: a key may not be, an IV may.
enum class Confidential { No, Yes };

// The secret's bytes exactly as stored (a file's trailing newline is part of it;
// "-" is standard input). Refuses an empty secret and one longer than maxBytes.
// A regular file that others can write is refused (they could choose the
// secret); a confidential one that others can read is used with a warning on
// standard error. Windows: no mode checks.
Secret ReadSecret(const SecretSource& source, const std::string& what, size_t maxBytes,
                  Confidential confidential);

// A password: a file's only line (one trailing newline is not part of it, as
// "openssl enc -pass file:" reads it; a file of more lines is refused rather than
// cut to its first) or the environment variable's value as it is. Empty ones and
// ones longer than maxBytes are refused; a file's mode is checked as a key file's.
Secret ReadPassword(const SecretSource& source, size_t maxBytes);

}  // namespace plughost
