/*
 * Turns options that name a file or an environment variable into secret bytes in a buffer that is
 * wiped. TakeSecretOption removes the option from the arguments and records the source; ReadSecret
 * or ReadPassword then fetches the bytes through ReadBytes, which stops one byte past the limit it
 * is given, and CheckLength turns an empty or over-long result into an error. Both readers expect
 * a source that has a file or a variable set.
 */
#include "plughost/secrets.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "plughost/file_platform.h"
#include "plughost/files.h"

namespace plughost {

namespace {

// Refuses a key file others can write; warns when a confidential one can be read.
void CheckFileMode(const InputFile& input, const std::string& what, Confidential confidential) {
  // Asks about the open stream, not the path, so the mode belongs to the very file being read. A
  // negative answer skips both checks.
  const int mode = platform::RegularFileMode(input.Stream());
  if (mode < 0) return;
  char octal[16];
  std::snprintf(octal, sizeof octal, "%04o", static_cast<unsigned>(mode) & 07777u);
  // 022 is write permission for group and others, 044 is read: 0664 is refused, 0644 passes but
  // warns when the secret is confidential, 0600 passes silently.
  if ((mode & 022) != 0)
    throw CommandError("the " + what + " file " + input.Name() +
                       " can be written by others (mode " + octal + "): not used; chmod go-w " +
                       input.Name());
  if (confidential == Confidential::Yes && (mode & 044) != 0)
    std::cerr << "plughost: warning: the " << what << " file " << input.Name()
              << " can be read by others (mode " << octal << "); chmod go-r " << input.Name()
              << '\n';
}

}  // namespace

SecretSource TakeSecretOption(std::vector<std::string>& args, const std::string& name) {
  SecretSource source;
  for (size_t i = 0; i < args.size();) {
    const bool file = args[i] == "--" + name + "-file";
    const bool environment = args[i] == "--" + name + "-env";
    if (!file && !environment) {
      ++i;
      continue;
    }
    if (i + 1 >= args.size()) throw UsageError(args[i] + " needs a value");
    (file ? source.file : source.environment) = args[i + 1];
    // Erasing the pair moves the next argument to position i, hence no increment. A repeated
    // option overwrites the earlier value.
    args.erase(args.begin() + i, args.begin() + i + 2);
  }
  if (!source.file.empty() && !source.environment.empty())
    throw UsageError("give the " + name + " either in a file or in the environment, not both");
  return source;
}

namespace {

// Up to maxBytes + 1 bytes of the secret, so that an over-long one shows, and
// where they came from.
Secret ReadBytes(const SecretSource& source, const std::string& what, size_t maxBytes,
                 Confidential confidential) {
  // Room reserved once, so that no reallocation leaves a copy behind.
  Secret secret(maxBytes + 1);
  std::string& bytes = secret.bytes();
  if (!source.file.empty()) {
    InputFile input(source.file);
    if (source.file != "-") CheckFileMode(input, what, confidential);
    // Unbuffered: no copy of the secret in a stdio buffer that is freed unwiped.
    std::setvbuf(input.Stream(), nullptr, _IONBF, 0);
    char buffer[256];
    // With maxBytes 300 the first read may give 256 bytes and the second adds at most 45, ending
    // at 301: within the reserved room, yet enough to prove the secret too long.
    for (size_t n; bytes.size() <= maxBytes && (n = input.Read(buffer, sizeof buffer)) > 0;)
      bytes.append(buffer, std::min(n, maxBytes + 1 - bytes.size()));
    hostbind::SecureWipe(buffer, sizeof buffer);
  } else {
    const char* value = std::getenv(source.environment.c_str());
    if (value == nullptr)
      throw CommandError("the environment variable " + source.environment + " holding the " + what +
                         " is not set");
    bytes.append(value, std::min(std::strlen(value), maxBytes + 1));
  }
  return secret;
}

std::string Where(const SecretSource& source) {
  return source.file.empty() ? "the environment variable " + source.environment : source.file;
}

void CheckLength(const Secret& secret, const SecretSource& source, const std::string& what,
                 size_t maxBytes, const std::string& why) {
  // The messages carry the source and the limit, not the secret's bytes.
  if (secret.size() == 0) throw CommandError("the " + what + " in " + Where(source) + " is empty");
  if (secret.size() > maxBytes)
    throw CommandError("the " + what + " in " + Where(source) + " is longer than " +
                       std::to_string(maxBytes) + " bytes, " + why + ": not accepted");
}

}  // namespace

Secret ReadSecret(const SecretSource& source, const std::string& what, size_t maxBytes,
                  Confidential confidential) {
  Secret secret = ReadBytes(source, what, maxBytes, confidential);
  CheckLength(secret, source, what, maxBytes, "more than is used");
  return secret;
}

Secret ReadPassword(const SecretSource& source, size_t maxBytes) {
  // One byte more for the newline that ends a file's line.
  Secret secret = ReadBytes(source, "password", maxBytes + 1, Confidential::Yes);
  std::string& bytes = secret.bytes();
  if (!source.file.empty()) {
    // With maxBytes 8, up to 10 bytes are read: "12345678\n" loses its newline and passes, while
    // "12345678\nX" still shows its second line and is refused. A variable's value skips this step
    // and keeps its newlines.
    if (!bytes.empty() && bytes.back() == '\n') bytes.pop_back();
    if (bytes.find('\n') != std::string::npos)
      throw CommandError("the password file " + source.file +
                         " holds more than one line; the password is the file's only line");
  }
  // Comes after the newline is gone, so a file with just a newline counts as empty and maxBytes
  // measures the password alone.
  CheckLength(secret, source, "password", maxBytes, "more than openssl reads from a file");
  return secret;
}

}  // namespace plughost
