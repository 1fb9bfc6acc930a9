/*
 * Options are parsed by removal: TakeOption and TakeFlag erase what they find from the caller's
 * list, so what stays behind is operands or mistakes. RejectUnknownOptions and RequireOperands
 * therefore belong after the last take. The Parse functions then turn values into numbers and
 * throw, naming the value's role, unless the whole text was used.
 */
#include "plughost/options.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>

#include "plughost/files.h"

namespace plughost {

std::optional<std::string> TakeOption(Args& args, const std::string& name, bool repeatable) {
  const auto it = std::find(args.begin(), args.end(), name);
  if (it == args.end()) return std::nullopt;
  if (it + 1 == args.end()) throw CommandError(name + " needs a value");
  // Whatever follows the name is its value, even if it starts with a dash. It is copied out before
  // the erase invalidates the iterator.
  std::string value = *(it + 1);
  args.erase(it, it + 2);
  if (!repeatable && std::find(args.begin(), args.end(), name) != args.end())
    throw CommandError(name + " is given more than once");
  return value;
}

bool TakeFlag(Args& args, const std::string& name) {
  const auto it = std::find(args.begin(), args.end(), name);
  if (it == args.end()) return false;
  // Removes one occurrence; a repeated flag stays in the list.
  args.erase(it);
  return true;
}

// A lone "--" and single-dash arguments, such as "-" for standard input, pass.
void RejectUnknownOptions(const Args& args) {
  for (const std::string& arg : args)
    if (arg.size() > 2 && arg.rfind("--", 0) == 0)
      throw CommandError("unknown option " + Shown(arg));
}

std::string Shown(const std::string& arg) {
  if (arg.rfind("-", 0) != 0) return arg;
  const size_t equals = arg.find('=');
  return equals == std::string::npos ? arg : arg.substr(0, equals);
}

void RequireOperands(const Args& args, size_t count, const std::string& usage) {
  if (args.size() > count)
    throw CommandError("unexpected operand \"" + Shown(args[count]) + "\"; usage: " + usage);
  if (args.size() < count) throw CommandError("usage: " + usage);
}

bool WantsHelp(const Args& args) {
  return std::find(args.begin(), args.end(), "--help") != args.end() ||
         std::find(args.begin(), args.end(), "-h") != args.end();
}

int32_t ParseInteger(const std::string& text, const std::string& what) {
  int32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // "12x" stops early and 3000000000 exceeds int32_t, so both are refused.
  if (text.empty() || error != std::errc() || end != text.data() + text.size())
    throw CommandError(what + " must be a whole number, not \"" + text + '"');
  return value;
}

double ParseNumber(const std::string& text, const std::string& what) {
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  // NaN is the one value unequal to itself, so the last test refuses it.
  if (text.empty() || end != text.c_str() + text.size() || value != value)
    throw CommandError(what + " must be a number, not \"" + text + '"');
  return value;
}

double ParseFraction(const std::string& text, const std::string& what) {
  // A lone "%" leaves an empty text, which ParseNumber refuses.
  if (!text.empty() && text.back() == '%')
    return ParseNumber(text.substr(0, text.size() - 1), what) / 100;
  return ParseNumber(text, what);
}

std::pair<int32_t, int32_t> ParsePair(const std::string& text, const std::string& what) {
  // "640x480" splits at index 3; in "1,2,3" the second part is "2,3", which ParseInteger refuses.
  const size_t split = text.find_first_of(",x");
  if (split == std::string::npos)
    throw CommandError(what + " must be two whole numbers such as 10,20, not \"" + text + '"');
  return {ParseInteger(text.substr(0, split), what), ParseInteger(text.substr(split + 1), what)};
}

}  // namespace plughost
