#include "plughost/secrets.h"

#include <cstdlib>
#include <cstring>

#include "plughost/files.h"

namespace plughost {

void Wipe(void* bytes, size_t size) {
  volatile unsigned char* p = static_cast<volatile unsigned char*>(bytes);
  while (size-- > 0) *p++ = 0;
}

SecretSource TakeSecretOption(std::vector<std::string>& args, const std::string& name) {
  SecretSource source;
  for (size_t i = 0; i < args.size();) {
    const bool file = args[i] == "--" + name + "-file";
    const bool environment = args[i] == "--" + name + "-env";
    if (!file && !environment) {
      ++i;
      continue;
    }
    if (i + 1 >= args.size()) throw CommandError(args[i] + " needs a value");
    (file ? source.file : source.environment) = args[i + 1];
    args.erase(args.begin() + i, args.begin() + i + 2);
  }
  if (!source.file.empty() && !source.environment.empty())
    throw CommandError("give the " + name + " either in a file or in the environment, not both");
  return source;
}

Secret ReadSecret(const SecretSource& source, const std::string& what, size_t maxBytes) {
  // Room for one byte more than allowed, reserved once, so that no reallocation
  // leaves a copy behind and an over-long secret shows.
  Secret secret(maxBytes + 1);
  std::string& bytes = secret.bytes();
  const std::string where =
      source.file.empty() ? "the environment variable " + source.environment : source.file;
  if (!source.file.empty()) {
    InputFile input(source.file);
    char buffer[256];
    for (size_t n; bytes.size() <= maxBytes && (n = input.Read(buffer, sizeof buffer)) > 0;)
      bytes.append(buffer, std::min(n, maxBytes + 1 - bytes.size()));
    Wipe(buffer, sizeof buffer);
  } else {
    const char* value = std::getenv(source.environment.c_str());
    if (value == nullptr)
      throw CommandError("the environment variable " + source.environment + " holding the " + what +
                         " is not set");
    bytes.append(value, std::min(std::strlen(value), maxBytes + 1));
  }
  if (bytes.empty()) throw CommandError("the " + what + " in " + where + " is empty");
  if (bytes.size() > maxBytes)
    throw CommandError("the " + what + " in " + where + " is longer than " +
                       std::to_string(maxBytes) + " bytes, more than is used: not accepted");
  return secret;
}

}  // namespace plughost
