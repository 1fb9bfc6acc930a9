// plughost's option parsing (plughost/options.h and the key and IV options of
// plughost/secrets.h) on argument lists built from option names, values, "-",
// "--" and arbitrary bytes. Each call is checked against a plain model of its
// rule: what it returns, what it leaves in the list, when it refuses, and that
// a refusal is a CommandError whose message never shows the value of an
// "--option=VALUE" argument (it may be a key).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "plughost/files.h"
#include "plughost/options.h"
#include "plughost/secrets.h"

namespace {

using fuzz::Input;
using plughost::Args;
using plughost::CommandError;

const char* const kWords[] = {"--mode",     "--key-file", "--key-env", "--iv-file", "--iv-env",
                              "--value",    "--rect",     "--help",    "-h",        "--",
                              "-",          "ecb",        "10,20",     "3x4",       "-7",
                              "2147483647", "2147483648", "",          "x",         ","};

constexpr size_t kOptionWords = 11;  // the words above that start with a dash

// What the checks saw, printed at exit.
struct Counts {
  uint64_t refusals = 0, hiddenValues = 0, integers = 0;
};
Counts& Seen() {
  static Counts* counts = [] {
    static Counts c;
    std::atexit([] {
      std::fprintf(stderr,
                   "options: %llu refusals checked, %llu of them with an --option=VALUE in the "
                   "list, %llu whole numbers parsed\n",
                   static_cast<unsigned long long>(c.refusals),
                   static_cast<unsigned long long>(c.hiddenValues),
                   static_cast<unsigned long long>(c.integers));
    });
    return &c;
  }();
  return *counts;
}
bool gListHasValue = false;  // the argument list holds an --option=VALUE

// A secret that must never appear in a message when given as "--name=" + it.
constexpr const char* kSecret = "s3cr3t-VALUE";

// Bytes as a command-line argument can hold them: anything but NUL.
std::string Text(Input& in, int32_t longest) {
  std::string text = in.Bytes(static_cast<size_t>(in.Range(0, longest)));
  for (char& c : text)
    if (c == '\0') c = '\1';
  return text;
}

std::string Argument(Input& in) {
  switch (in.Byte() % 4) {
    case 0:  // an option (or a dash) with a value joined by '='
      return std::string(kWords[in.Byte() % kOptionWords]) + "=" + kSecret;
    case 1:
      return Text(in, 12);
    default:
      return kWords[in.Byte() % std::size(kWords)];
  }
}

// Runs a call; true when it refused with a CommandError (any other exception
// escapes and fails the input). Messages about whole argument lists must not
// show an option's value; a number's parser is given the value of an option it
// names, which its message may show.
enum class Values { Hidden, Shown };
template <typename Call>
bool Refused(Call call, std::string* message = nullptr, Values values = Values::Hidden) {
  try {
    call();
    return false;
  } catch (const CommandError& error) {
    FUZZ_CHECK(
        values == Values::Shown || std::string(error.what()).find(kSecret) == std::string::npos,
        "a message shows an option's value: %s", error.what());
    if (message != nullptr) *message = error.what();
    ++Seen().refusals;
    if (values == Values::Hidden && gListHasValue) ++Seen().hiddenValues;
    return true;
  }
}

std::optional<size_t> Find(const Args& args, const std::string& word, size_t from = 0) {
  for (size_t i = from; i < args.size(); ++i)
    if (args[i] == word) return i;
  return std::nullopt;
}

Args Without(Args args, size_t at, size_t count) {
  args.erase(args.begin() + static_cast<std::ptrdiff_t>(at),
             args.begin() + static_cast<std::ptrdiff_t>(at + count));
  return args;
}

// A whole number in the 32-bit range, with an optional minus and nothing else.
std::optional<int32_t> Integer(const std::string& text) {
  size_t at = text.size() > 0 && text[0] == '-' ? 1 : 0;
  if (at == text.size()) return std::nullopt;
  int64_t value = 0;
  for (; at < text.size(); ++at) {
    if (text[at] < '0' || text[at] > '9') return std::nullopt;
    value = value * 10 + (text[at] - '0');
    if (value > int64_t{INT32_MAX} + 1) return std::nullopt;
  }
  if (text[0] == '-') value = -value;
  if (value < INT32_MIN || value > INT32_MAX) return std::nullopt;
  return static_cast<int32_t>(value);
}

void CheckTakeOption(const Args& args, const std::string& name, bool repeatable) {
  Args left = args;
  std::optional<std::string> got;
  const bool refused = Refused([&] { got = plughost::TakeOption(left, name, repeatable); });
  const auto at = Find(args, name);
  if (!at) {
    FUZZ_CHECK(!refused && !got && left == args, "TakeOption of an absent %s", name.c_str());
    return;
  }
  if (*at + 1 == args.size()) {
    FUZZ_CHECK(refused, "TakeOption: %s without a value accepted", name.c_str());
    return;
  }
  const Args rest = Without(args, *at, 2);
  if (!repeatable && Find(rest, name)) {
    FUZZ_CHECK(refused, "TakeOption: %s given twice accepted", name.c_str());
    return;
  }
  FUZZ_CHECK(!refused && got == args[*at + 1] && left == rest, "TakeOption of %s", name.c_str());
}

void CheckTakeFlag(const Args& args, const std::string& name) {
  Args left = args;
  const bool got = plughost::TakeFlag(left, name);
  const auto at = Find(args, name);
  FUZZ_CHECK(got == at.has_value() && left == (at ? Without(args, *at, 1) : args), "TakeFlag %s",
             name.c_str());
}

void CheckSecretOption(const Args& args) {
  // Every "--key-file X" and "--key-env X" pair taken, left to right; the last
  // of each kind counts; one without a value, or both kinds given, is refused.
  Args rest;
  plughost::SecretSource want;
  bool refuse = false;
  for (size_t i = 0; i < args.size();) {
    const bool file = args[i] == "--key-file", environment = args[i] == "--key-env";
    if (!file && !environment) {
      rest.push_back(args[i++]);
      continue;
    }
    if (i + 1 == args.size()) {
      refuse = true;
      break;
    }
    (file ? want.file : want.environment) = args[i + 1];
    i += 2;
  }
  refuse = refuse || (!want.file.empty() && !want.environment.empty());
  Args left = args;
  plughost::SecretSource got;
  const bool refused = Refused([&] { got = plughost::TakeSecretOption(left, "key"); });
  FUZZ_CHECK(refused == refuse, "TakeSecretOption %s", refuse ? "accepted" : "refused");
  if (!refused)
    FUZZ_CHECK(got.file == want.file && got.environment == want.environment && left == rest,
               "TakeSecretOption took the wrong arguments");
}

void CheckUnknownOptions(const Args& args) {
  std::optional<std::string> first;
  for (const std::string& arg : args)
    if (!first && arg.size() > 2 && arg.compare(0, 2, "--") == 0)
      first = arg.substr(0, arg.find('='));
  std::string message;
  const bool refused = Refused([&] { plughost::RejectUnknownOptions(args); }, &message);
  FUZZ_CHECK(refused == first.has_value(), "RejectUnknownOptions %s",
             refused ? "refused" : "accepted");
  if (refused) FUZZ_CHECK(message == "unknown option " + *first, "message: %s", message.c_str());
}

// TakeOperands against its rule: up to "--", an argument of two or more
// characters starting with a dash is an option, which must be accepted; a value
// follows it (joined by '=' or as the next argument), a flag takes none.
void CheckTakeOperands(const Args& args) {
  const plughost::OptionSpecs accepted = {{"--mode", true}, {"--key-file", true}, {"--value", true},
                                          {"--rect", true}, {"--help", false},    {"-h", false}};
  Args operands, options;
  std::optional<std::string> refusal;  // the start of the message
  for (size_t i = 0; i < args.size() && !refusal; ++i) {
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
    const plughost::OptionSpec* spec = nullptr;
    for (const auto& option : accepted)
      if (option.name == name) spec = &option;
    if (spec == nullptr)
      refusal = "unknown option " + name;
    else if (!spec->takesValue && equals != std::string::npos)
      refusal = name + " takes no value";
    else if (spec->takesValue && equals == std::string::npos && i + 1 == args.size())
      refusal = name + " needs a value";
    if (refusal) break;
    options.push_back(name);
    if (spec->takesValue)
      options.push_back(equals != std::string::npos ? arg.substr(equals + 1) : args[++i]);
  }
  Args left = args, got;
  std::string message;
  const bool refused = Refused([&] { got = plughost::TakeOperands(left, accepted); }, &message);
  FUZZ_CHECK(refused == refusal.has_value(), "TakeOperands %s", refused ? "refused" : "accepted");
  if (refused) {
    FUZZ_CHECK(message.rfind(*refusal, 0) == 0, "TakeOperands said %s, not %s", message.c_str(),
               refusal->c_str());
  } else {
    FUZZ_CHECK(got == operands && left == options, "TakeOperands split the arguments wrongly");
  }
}

void CheckNumbers(const std::string& text) {
  int32_t value = 0;
  const auto want = Integer(text);
  const bool refused =
      Refused([&] { value = plughost::ParseInteger(text, "--n"); }, nullptr, Values::Shown);
  FUZZ_CHECK(refused == !want.has_value() && (refused || value == *want), "ParseInteger(\"%s\")",
             text.c_str());
  if (!refused) ++Seen().integers;

  const size_t split = text.find_first_of(",x");
  std::pair<int32_t, int32_t> pair;
  const bool pairRefused =
      Refused([&] { pair = plughost::ParsePair(text, "--at"); }, nullptr, Values::Shown);
  if (split == std::string::npos) {
    FUZZ_CHECK(pairRefused, "ParsePair(\"%s\") without a separator", text.c_str());
  } else {
    const auto x = Integer(text.substr(0, split)), y = Integer(text.substr(split + 1));
    FUZZ_CHECK(pairRefused == !(x && y) && (pairRefused || pair == std::make_pair(*x, *y)),
               "ParsePair(\"%s\")", text.c_str());
  }

  double number = 0;
  if (!Refused([&] { number = plughost::ParseNumber(text, "--x"); }, nullptr, Values::Shown))
    FUZZ_CHECK(number == number && !text.empty(), "ParseNumber(\"%s\") gave NaN", text.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in(data, size);
  Args args;
  for (int n = in.Range(0, 10); n > 0; --n) args.push_back(Argument(in));
  gListHasValue = false;
  for (const std::string& arg : args) gListHasValue |= arg.find(kSecret) != std::string::npos;
  const std::string name = kWords[in.Byte() % 6];
  CheckTakeOption(args, name, in.Bool());
  CheckTakeFlag(args, name);
  CheckSecretOption(args);
  CheckUnknownOptions(args);
  CheckTakeOperands(args);
  const size_t count = static_cast<size_t>(in.Range(0, 4));
  std::string message;
  const bool refused = Refused([&] { plughost::RequireOperands(args, count, "usage"); }, &message);
  FUZZ_CHECK(refused == (args.size() != count), "RequireOperands");
  const bool help = Find(args, "--help") || Find(args, "-h");
  FUZZ_CHECK(plughost::WantsHelp(args) == help, "WantsHelp");
  for (const std::string& arg : args) CheckNumbers(arg);
  CheckNumbers(Text(in, 14));
  ++fuzz::CallCount();
  return 0;
}
