/*
 * Turns declaration text into structured methods and constants, and type names into the way their
 * values are passed and stored. ParseMethod cuts the text into name, parameter list and result and
 * hands each "name as Type" piece to ParseTyped; ParseConstant splits at the equals sign and tries
 * ParseNumber on the value. Malformed text yields an empty optional rather than an error message.
 * ClassifyType gives the ValueType from which StoredSize and ValueTypeName answer. Nothing here
 * keeps state, so calls may come in any order.
 */
#include "host/declaration.h"

#include <cctype>
#include <charconv>

namespace host {
namespace {

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // The casts matter: std::tolower is undefined for a negative char, which a byte above 127 can
  // be.
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

// "Integer()" is judged as "Integer"; a bare "()" keeps its brackets and is refused as an
// identifier.
bool IsTypeName(std::string_view type) {
  if (type.size() > 2 && type.substr(type.size() - 2) == "()") type.remove_suffix(2);
  return IsIdentifier(type);
}

// "name as Type" -> {name, Type}
std::optional<Parameter> ParseTyped(std::string_view text) {
  text = Trim(text);
  const size_t blank = text.find(' ');
  if (blank == std::string_view::npos) return std::nullopt;
  const std::string_view name = text.substr(0, blank);
  std::string_view rest = Trim(text.substr(blank));
  // The blank after "as" is required, so "x assign T" is not read as a type clause. For "x as
  // Integer", rest is "as Integer" and the type starts at index 3.
  if (rest.size() < 3 || !EqualsIgnoringCase(rest.substr(0, 2), "as") || rest[2] != ' ')
    return std::nullopt;
  const std::string_view type = Trim(rest.substr(3));
  if (!IsIdentifier(name) || !IsTypeName(type)) return std::nullopt;
  return Parameter{std::string(name), std::string(type)};
}

std::optional<int64_t> ParseNumber(std::string_view text) {
  int base = 10;
  bool negative = false;
  // "&h1F" is read as "1F" in base 16, giving 31. "&h" alone is too short for this branch and
  // fails as a decimal number.
  if (text.size() > 2 && text[0] == '&' && (text[1] == 'h' || text[1] == 'H')) {
    base = 16;
    text.remove_prefix(2);
  } else if (!text.empty() && text[0] == '-') {
    negative = true;
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  // Being unsigned, it makes from_chars refuse a second minus sign, as in "--5".
  uint64_t magnitude = 0;
  const auto [end, error] =
      std::from_chars(text.data(), text.data() + text.size(), magnitude, base);
  // The digits must reach the end of the text: "12px" has no number.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  // The bound of 2^62 keeps both the cast and the negation within int64_t.
  if (magnitude > (uint64_t{1} << 62)) return std::nullopt;
  const auto value = static_cast<int64_t>(magnitude);
  return negative ? -value : value;
}

}  // namespace

bool IsIdentifier(std::string_view text) {
  if (text.empty() || std::isdigit(static_cast<unsigned char>(text[0]))) return false;
  for (char c : text)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return false;
  return true;
}

ValueType ClassifyType(std::string_view type) {
  static constexpr struct {
    const char* name;
    ValueType type;
  } kTypes[] = {{"Integer", ValueType::Integer}, {"Boolean", ValueType::Boolean},
                {"Double", ValueType::Double},   {"Color", ValueType::Color},
                {"UInt8", ValueType::UInt8},     {"Ptr", ValueType::Ptr}};
  if (type.empty()) return ValueType::None;
  for (const auto& entry : kTypes)
    if (EqualsIgnoringCase(type, entry.name)) return entry.type;
  // An unknown name is not an error. "Integer()" ends here as well, because the table holds no
  // array types.
  return ValueType::Reference;
}

size_t StoredSize(ValueType type) {
  switch (type) {
    case ValueType::None:
      return 0;
    case ValueType::Boolean:
    case ValueType::UInt8:
      return 1;
    case ValueType::Integer:
    case ValueType::Color:
      return 4;
    case ValueType::Double:
      return 8;
    case ValueType::Ptr:
    case ValueType::Reference:
      return sizeof(void*);
  }
  return 0;
}

const char* ValueTypeName(ValueType type) {
  // Indexed by the enumerator's value, so the order must match ValueType, and a new enumerator
  // needs its name at the same place.
  static constexpr const char* kNames[] = {"nothing", "Integer", "Boolean", "Double",
                                           "Color",   "UInt8",   "Ptr",     "reference"};
  return kNames[static_cast<int>(type)];
}

std::optional<MethodDeclaration> ParseMethod(std::string_view text) {
  const size_t open = text.find('(');
  if (open == std::string_view::npos) return std::nullopt;
  MethodDeclaration method;
  const std::string_view name = Trim(text.substr(0, open));
  if (!IsIdentifier(name)) return std::nullopt;
  method.name = std::string(name);

  // The parameter list ends at the ')' matching its '(' (array types add "()").
  size_t end = open + 1;
  // In "Sum(v as Integer()) as Double" the inner "(" raises depth to 2, the next ")" lowers it to
  // 1, and the one after ends the list.
  for (int depth = 1; end < text.size(); ++end) {
    if (text[end] == '(') ++depth;
    if (text[end] == ')' && --depth == 0) break;
  }
  if (end >= text.size()) return std::nullopt;
  const std::string_view list = text.substr(open + 1, end - open - 1);
  if (!Trim(list).empty()) {
    size_t start = 0;
    while (true) {
      const size_t comma = list.find(',', start);
      // For the last piece comma is npos, and substr cuts the huge count down to the end of the
      // list. A trailing comma leaves an empty piece, which ParseTyped refuses.
      const auto parameter = ParseTyped(list.substr(start, comma - start));
      if (!parameter) return std::nullopt;
      method.parameters.push_back(*parameter);
      if (comma == std::string_view::npos) break;
      start = comma + 1;
    }
  }

  const std::string_view tail = Trim(text.substr(end + 1));
  if (!tail.empty()) {
    // " as Type" after the parameter list.
    const auto result = ParseTyped("r " + std::string(tail));
    if (!result) return std::nullopt;
    method.result = result->type;
  }
  return method;
}

std::optional<ConstantDeclaration> ParseConstant(std::string_view text) {
  // The first " = " splits the text and later ones stay in the value. The blanks are required, so
  // "A=3" is refused.
  const size_t equals = text.find(" = ");
  if (equals == std::string_view::npos) return std::nullopt;
  const std::string_view name = text.substr(0, equals);
  const std::string_view value = text.substr(equals + 3);
  if (!IsIdentifier(name) || value.empty()) return std::nullopt;
  return ConstantDeclaration{std::string(name), std::string(value), ParseNumber(value)};
}

}  // namespace host
