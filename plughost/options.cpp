#include "plughost/options.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <vector>

#include "plughost/files.h"

namespace plughost {
namespace {

// Edits (insert, delete, substitute, swap two neighbours) from a to b.
size_t Distance(const std::string& a, const std::string& b) {
  std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
  for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (size_t i = 1; i <= a.size(); ++i)
    for (size_t j = 1; j <= b.size(); ++j) {
      d[i][j] = std::min(
          {d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  return d[a.size()][b.size()];
}

// " (did you mean --value?)" for the accepted option nearest to name: within two
// edits (one for short names), or one that starts with what was typed.
std::string Suggestion(const std::string& name, const OptionSpecs& accepted) {
  if (name.size() <= 2) return "";  // a single letter is no typing mistake to guess at
  const OptionSpec* best = nullptr;
  size_t bestDistance = 0;
  for (const OptionSpec& option : accepted) {
    const size_t distance =
        option.name.rfind(name, 0) == 0 && name.size() > 3 ? 1 : Distance(name, option.name);
    if (best == nullptr || distance < bestDistance) best = &option, bestDistance = distance;
  }
  const size_t allowed = name.size() > 5 ? 2 : 1;
  if (best == nullptr || bestDistance > allowed) return "";
  return " (did you mean " + best->name + "?)";
}

}  // namespace

Args TakeOperands(Args& args, const OptionSpecs& accepted) {
  Args operands, options;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--") {
      operands.insert(operands.end(), args.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                      args.end());
      break;
    }
    if (arg.size() < 2 || arg[0] != '-') {
      operands.push_back(arg);
      continue;
    }
    const size_t equals = arg.find('=');
    const std::string name = arg.substr(0, equals);
    const auto spec = std::find_if(accepted.begin(), accepted.end(),
                                   [&](const OptionSpec& option) { return option.name == name; });
    if (spec == accepted.end())
      throw UsageError("unknown option " + name + Suggestion(name, accepted));
    options.push_back(name);
    if (!spec->takesValue) {
      if (equals != std::string::npos) throw UsageError(name + " takes no value");
    } else if (equals != std::string::npos) {
      options.push_back(arg.substr(equals + 1));
    } else if (i + 1 < args.size()) {
      options.push_back(args[++i]);
    } else {
      throw UsageError(name + " needs a value");
    }
  }
  args = std::move(options);
  return operands;
}

std::optional<std::string> TakeOption(Args& args, const std::string& name, bool repeatable) {
  const auto it = std::find(args.begin(), args.end(), name);
  if (it == args.end()) return std::nullopt;
  if (it + 1 == args.end()) throw UsageError(name + " needs a value");
  std::string value = *(it + 1);
  args.erase(it, it + 2);
  if (!repeatable && std::find(args.begin(), args.end(), name) != args.end())
    throw UsageError(name + " is given more than once");
  return value;
}

bool TakeFlag(Args& args, const std::string& name) {
  const auto it = std::find(args.begin(), args.end(), name);
  if (it == args.end()) return false;
  args.erase(it);
  return true;
}

void RejectUnknownOptions(const Args& args) {
  for (const std::string& arg : args)
    if (arg.size() > 2 && arg.rfind("--", 0) == 0) throw UsageError("unknown option " + Shown(arg));
}

std::string Shown(const std::string& arg) {
  if (arg.rfind("-", 0) != 0) return arg;
  const size_t equals = arg.find('=');
  return equals == std::string::npos ? arg : arg.substr(0, equals);
}

void RequireOperands(const Args& args, size_t count, const std::string& usage) {
  if (args.size() > count)
    throw UsageError("unexpected operand \"" + Shown(args[count]) + "\"; usage: " + usage);
  if (args.size() < count) throw UsageError("usage: " + usage);
}

bool WantsHelp(const Args& args) {
  return std::find(args.begin(), args.end(), "--help") != args.end() ||
         std::find(args.begin(), args.end(), "-h") != args.end();
}

int32_t ParseInteger(const std::string& text, const std::string& what) {
  int32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size())
    throw UsageError(what + " must be a whole number, not \"" + text + '"');
  return value;
}

double ParseNumber(const std::string& text, const std::string& what) {
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  if (text.empty() || end != text.c_str() + text.size() || value != value)
    throw UsageError(what + " must be a number, not \"" + text + '"');
  return value;
}

double ParseFraction(const std::string& text, const std::string& what) {
  const bool percent = !text.empty() && text.back() == '%';
  const std::string number = percent ? text.substr(0, text.size() - 1) : text;
  const std::string range = what + " must be from 0 to 1, or 0% to 100%, not \"" + text + '"';
  double value = 0;
  try {
    value = ParseNumber(number, what) / (percent ? 100 : 1);
  } catch (const UsageError&) {
    throw UsageError(range);
  }
  if (!(value >= 0 && value <= 1)) throw UsageError(range);
  return value;
}

std::pair<int32_t, int32_t> ParsePair(const std::string& text, const std::string& what) {
  const size_t split = text.find_first_of(",x");
  if (split == std::string::npos)
    throw UsageError(what + " must be two whole numbers such as 10,20, not \"" + text + '"');
  return {ParseInteger(text.substr(0, split), what), ParseInteger(text.substr(split + 1), what)};
}

}  // namespace plughost
