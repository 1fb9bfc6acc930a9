// Command-line options of the subcommands: "--name value" pairs and flags,
// taken out of the argument list so that what remains are the operands.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace plughost {

using Args = std::vector<std::string>;

// The first "name value" pair; one that may be given once only is refused when
// given again.
std::optional<std::string> TakeOption(Args& args, const std::string& name, bool repeatable = false);
bool TakeFlag(Args& args, const std::string& name);
// Fails on any "--" argument left over, naming the option only.
void RejectUnknownOptions(const Args& args);
// An argument as messages show it: an option by its name alone, without any
// "=VALUE" (which may be a secret: "--key=..."); anything else as it is.
std::string Shown(const std::string& arg);
// Fails unless exactly `count` operands are left, naming the first extra one.
void RequireOperands(const Args& args, size_t count, const std::string& usage);
// True when "--help" or "-h" is among the arguments.
bool WantsHelp(const Args& args);

int32_t ParseInteger(const std::string& text, const std::string& what);
double ParseNumber(const std::string& text, const std::string& what);
// A number, or a percentage ("50%" is 0.5).
double ParseFraction(const std::string& text, const std::string& what);
// "X,Y" (also "WxH").
std::pair<int32_t, int32_t> ParsePair(const std::string& text, const std::string& what);

}  // namespace plughost
