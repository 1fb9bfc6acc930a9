// Keys and IVs come from a file or an environment variable, never from the
// command line, where other users of the machine could read them.
#pragma once

#include <string>
#include <vector>

namespace plughost {

// Where a secret is read from: "--key-file PATH" or "--key-env NAME" (the
// option prefix is "key" or "iv"). Empty when neither was given.
struct SecretSource {
  std::string file;
  std::string environment;
  bool Given() const { return !file.empty() || !environment.empty(); }
};

// Takes "--<name>-file X" and "--<name>-env X" out of args.
SecretSource TakeSecretOption(std::vector<std::string>& args, const std::string& name);

// The secret's bytes exactly as stored (a file's trailing newline is part of it).
std::string ReadSecret(const SecretSource& source, const std::string& what);

}  // namespace plughost
