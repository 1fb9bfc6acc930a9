// Host-language declarations as the records hold them: methods
// ("Contains(x as Integer, y as Integer) as Boolean"), constants
// ("CHANNEL_RED = &h1") and enum entries ("RGB = 3").
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace host {

// How a value of a declared type crosses the boundary.
enum class ValueType { None, Integer, Boolean, Double, Color, UInt8, Ptr, Reference };

// "Integer" -> Integer, ... ; every other type (String, Picture, classes,
// interfaces, arrays) is a Reference. Letter case is ignored, as the host
// language ignores it; an empty type is None.
ValueType ClassifyType(std::string_view type);

// Bytes a stored property of this type occupies in instance data.
size_t StoredSize(ValueType type);

const char* ValueTypeName(ValueType type);

struct Parameter {
  std::string name;
  std::string type;
};

struct MethodDeclaration {
  std::string name;
  std::vector<Parameter> parameters;
  std::string result;  // empty: no result
};

// Parses "Name(p as T, q as U) as R"; blanks around names and commas are free,
// "as" may be written in any letter case, a type may end in "()" (an array).
std::optional<MethodDeclaration> ParseMethod(std::string_view text);

struct ConstantDeclaration {
  std::string name;
  std::string valueText;         // as written after " = "
  std::optional<int64_t> value;  // decimal or &h hexadecimal; empty otherwise
};

// Parses "NAME = value". A value the host cannot read still parses, without a
// number; only a missing name or equals sign fails.
std::optional<ConstantDeclaration> ParseConstant(std::string_view text);

bool IsIdentifier(std::string_view text);

}  // namespace host
