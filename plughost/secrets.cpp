#include "plughost/secrets.h"

#include <cstdlib>

#include "plughost/files.h"

namespace plughost {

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

std::string ReadSecret(const SecretSource& source, const std::string& what) {
  if (!source.file.empty()) return ReadWholeFile(source.file);
  const char* value = std::getenv(source.environment.c_str());
  if (value == nullptr)
    throw CommandError("the environment variable " + source.environment + " holding the " + what +
                       " is not set");
  return value;
}

}  // namespace plughost
