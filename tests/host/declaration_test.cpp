/*
 * Checks the three readers of declaration text: ParseMethod, ParseConstant and ClassifyType. The
 * two parsers return an optional, so malformed text shows up as an empty result, while
 * ClassifyType answers with a ValueType for every text tried here. Tables of texts drive most
 * tests, and failures carry the row's text so that the row can be found.
 */
#include "host/declaration.h"

#include <gtest/gtest.h>

namespace host {
namespace {

// Parameter names are not compared, only their types in order. An empty result stands for a method
// that returns nothing.
struct MethodCase {
  const char* text;
  const char* name;
  std::vector<std::string> types;
  const char* result;
};

TEST(Declaration, ParsesMethodsAsLibrariesWriteThem) {
  const MethodCase cases[] = {
      {"Constructor()", "Constructor", {}, ""},
      {"Contains(x as Integer, y as Integer) as Boolean",
       "Contains",
       {"Integer", "Integer"},
       "Boolean"},
      {"LenB( s as string ) as integer", "LenB", {"string"}, "integer"},
      {"Operator_Convert() As Ptr", "Operator_Convert", {}, "Ptr"},
      {"GetData() as UInt8()", "GetData", {}, "UInt8()"},
      {"Put(values as UInt8(),count as Integer)", "Put", {"UInt8()", "Integer"}, ""},
      {"Apply(source as Picture, fillPicture as Picture,opacity as Double) as Picture",
       "Apply",
       {"Picture", "Picture", "Double"},
       "Picture"},
  };
  for (const MethodCase& c : cases) {
    SCOPED_TRACE(c.text);
    const auto parsed = ParseMethod(c.text);
    // Must be an ASSERT: the lines below dereference parsed, which is undefined when it is empty.
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->name, c.name);
    std::vector<std::string> types;
    for (const Parameter& p : parsed->parameters) types.push_back(p.type);
    EXPECT_EQ(types, c.types);
    EXPECT_EQ(parsed->result, c.result);
  }
}

TEST(Declaration, RejectsMalformedMethods) {
  // Near misses of the accepted forms: the trailing comma promises another parameter, and the last
  // text has "as" with no type after it.
  for (const char* text :
       {"", "NoParens", "Open(x as Integer", "Bad(x Integer)", "Two(x as Integer,)",
        "F() returns Integer", "9Lives()", "F(x as Integer) as"}) {
    EXPECT_FALSE(ParseMethod(text).has_value()) << text;
  }
}

TEST(Declaration, ReadsConstantValues) {
  const struct {
    const char* text;
    const char* name;
    // Optional, so that a value that was not read differs from a real 0.
    std::optional<int64_t> value;
  } cases[] = {
      {"MODE_NORMAL = 0", "MODE_NORMAL", 0},
      {"CPU_USE_MACHINE_CORE_COUNT = -1", "CPU_USE_MACHINE_CORE_COUNT", -1},
      {"CHANNEL_RED = &h1", "CHANNEL_RED", 1},
      {"MASK = &hFF00", "MASK", 0xFF00},
      // Not a number the host reads: registered with its text, no value.
      {"PICTURE_COLORS = &70", "PICTURE_COLORS", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto parsed = ParseConstant(c.text);
    ASSERT_TRUE(parsed.has_value()) << c.text;
    EXPECT_EQ(parsed->name, c.name);
    EXPECT_EQ(parsed->value, c.value) << c.text;
  }
  // The spaces around the equals sign are required, and so is a name before it.
  EXPECT_FALSE(ParseConstant("NAME=1").has_value());
  EXPECT_FALSE(ParseConstant("= 1").has_value());
}

TEST(Declaration, ClassifiesTypesIgnoringCase) {
  EXPECT_EQ(ClassifyType("Integer"), ValueType::Integer);
  EXPECT_EQ(ClassifyType("integer"), ValueType::Integer);
  EXPECT_EQ(ClassifyType("UInt8"), ValueType::UInt8);
  EXPECT_EQ(ClassifyType("Color"), ValueType::Color);
  EXPECT_EQ(ClassifyType("String"), ValueType::Reference);
  // The parentheses decide: UInt8 alone is a value type, but an array of it is a reference.
  EXPECT_EQ(ClassifyType("UInt8()"), ValueType::Reference);
  EXPECT_EQ(ClassifyType(""), ValueType::None);
}

}  // namespace
}  // namespace host
