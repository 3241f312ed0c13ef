/*
 * Checks how script-side Values are converted to declared argument types, one value at a time
 * through convertArgument and for a whole call through convertArguments. The first test runs a
 * table in which each row names an input, a target kind (with an optional flag) and either the
 * converted value or a refusal. The second test checks argument counting, the null given for a
 * missing optional trailing argument, and what refusal messages mention.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "host/modules/ArgumentType.h"

using namespace host;

namespace {

// One row of the conversion table; `what` is the trace label and is also the key the loop uses to
// single out the NaN row.
struct Case {
  const char* what;
  Value given;
  ArgumentType type;
  // When present, the result is compared both by equality and by isInt64, so an int64 result must
  // not come back as a double with the same number.
  std::optional<Value> expected;  // none: refused
};

// Builds a new array of two one-entry string maps on each call, so the input and the expected
// value of that row are separate but equal.
Value stringMapArray() { return Value(Array{Value(StringMap{{"a", "1"}}), Value(StringMap{{"b", "2"}})}); }

}  // namespace

TEST(ArgumentConversion, ConvertsOrRefusesEachDeclaredType) {
  // 2^63 as a double. int64 max is 2^63 − 1, so +2^63 is one past the range and must be refused,
  // while −2^63 is exactly int64 min and must convert.
  const double two63 = 9223372036854775808.0;
  // Bool, number and string accept only their own type. Int64 accepts integral doubles and int64
  // values. Optional kinds turn both null and undefined into null, while "any" passes undefined
  // through unchanged.
  const std::vector<Case> cases = {
      {"bool from bool", Value(true), {ArgumentKind::boolean}, Value(true)},
      {"bool from number", Value(1.0), {ArgumentKind::boolean}, std::nullopt},
      {"bool from string", Value("true"), {ArgumentKind::boolean}, std::nullopt},
      {"number from number", Value(2.5), {ArgumentKind::number}, Value(2.5)},
      {"number from NaN", Value(std::nan("")), {ArgumentKind::number}, std::nullopt /* checked below */},
      {"number from string", Value("2.5"), {ArgumentKind::number}, std::nullopt},
      {"number from bool", Value(false), {ArgumentKind::number}, std::nullopt},
      {"int64 from integral double", Value(42.0), {ArgumentKind::int64}, Value(int64_t{42})},
      {"int64 from negative", Value(-7.0), {ArgumentKind::int64}, Value(int64_t{-7})},
      {"int64 from fraction", Value(1.5), {ArgumentKind::int64}, std::nullopt},
      {"int64 from 2^63", Value(two63), {ArgumentKind::int64}, std::nullopt},
      {"int64 from -2^63", Value(-two63), {ArgumentKind::int64}, Value(std::numeric_limits<int64_t>::min())},
      {"int64 from infinity", Value(INFINITY), {ArgumentKind::int64}, std::nullopt},
      {"int64 from int64", Value(int64_t{9007199254740993}), {ArgumentKind::int64}, Value(int64_t{9007199254740993})},
      {"int64 from string", Value("1"), {ArgumentKind::int64}, std::nullopt},
      {"string from string", Value("x"), {ArgumentKind::string}, Value("x")},
      {"string from number", Value(1.0), {ArgumentKind::string}, std::nullopt},
      {"string from null", Value::null(), {ArgumentKind::string}, std::nullopt},
      {"string from undefined", Value::undefined(), {ArgumentKind::string}, std::nullopt},
      {"optional string from null", Value::null(), {ArgumentKind::string, true}, Value::null()},
      {"optional string from undefined", Value::undefined(), {ArgumentKind::string, true}, Value::null()},
      {"optional string from number", Value(3.0), {ArgumentKind::string, true}, std::nullopt},
      {"string array",
       Value(std::vector<std::string>{"a", "b"}),
       {ArgumentKind::stringArray},
       Value(std::vector<std::string>{"a", "b"})},
      {"empty string array", Value(Array{}), {ArgumentKind::stringArray}, Value(Array{})},
      {"string array with a number", Value(Array{Value("a"), Value(1.0)}), {ArgumentKind::stringArray}, std::nullopt},
      {"string array from object", Value(Object{}), {ArgumentKind::stringArray}, std::nullopt},
      {"object of anything",
       Value(Object{{"n", Value(1.0)}, {"s", Value("x")}}),
       {ArgumentKind::object},
       Value(Object{{"n", Value(1.0)}, {"s", Value("x")}})},
      {"object from array", Value(Array{}), {ArgumentKind::object}, std::nullopt},
      {"string map", Value(StringMap{{"k", "v"}}), {ArgumentKind::stringMap}, Value(StringMap{{"k", "v"}})},
      {"string map with a number", Value(Object{{"k", Value(1.0)}}), {ArgumentKind::stringMap}, std::nullopt},
      {"optional string map from null", Value::null(), {ArgumentKind::stringMap, true}, Value::null()},
      {"string map array", stringMapArray(), {ArgumentKind::stringMapArray}, stringMapArray()},
      {"string map array with a string", Value(Array{Value("a")}), {ArgumentKind::stringMapArray}, std::nullopt},
      {"any from undefined", Value::undefined(), {ArgumentKind::any}, Value::undefined()},
      {"any from array", Value(Array{Value(1.0)}), {ArgumentKind::any}, Value(Array{Value(1.0)})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto converted = convertArgument(c.given, c.type);
    // NaN never compares equal to itself, so this row is checked by isnan instead of the equality
    // below, and its expected field is not used.
    if (std::string(c.what) == "number from NaN") {
      ASSERT_TRUE(converted);
      EXPECT_TRUE(std::isnan(*converted->asDouble()));
      continue;
    }
    // Presence is asserted first so that a row refused by mistake stops here, before converted is
    // dereferenced.
    ASSERT_EQ(converted.has_value(), c.expected.has_value());
    if (c.expected) {
      EXPECT_EQ(*converted, *c.expected);
      // Checked separately so that a result with the right number in the wrong representation
      // still fails, e.g. 42.0 where int64 42 is expected.
      EXPECT_EQ(converted->isInt64(), c.expected->isInt64());
    }
  }
}

TEST(ArgumentConversion, CountsArgumentsAndNamesTheRefusal) {
  // A required string followed by an optional int64, so calls may pass one or two arguments.
  std::vector<ArgumentType> types = {{ArgumentKind::string}, {ArgumentKind::int64, true}};
  // One argument for two declared types: the optional trailing slot is filled with null, which
  // gives two values.
  auto ok = convertArguments("skip", {Value("a")}, types);
  ASSERT_TRUE(ok.ok());
  ASSERT_EQ(ok.values.size(), 2u);
  EXPECT_TRUE(ok.values[1].isNull());

  // With no arguments the required first one is missing; the error names its index and the
  // function name passed in.
  auto missing = convertArguments("skip", {}, types);
  EXPECT_FALSE(missing.ok());
  EXPECT_NE(missing.error.find("Argument 0"), std::string::npos);
  EXPECT_NE(missing.error.find("skip"), std::string::npos);

  // Three arguments for two declared types are refused, even though each one would convert on its
  // own.
  auto tooMany = convertArguments("skip", {Value("a"), Value(1.0), Value(2.0)}, types);
  EXPECT_FALSE(tooMany.ok());

  // 1.25 is not integral, so the int64 slot refuses it and the message mentions an integer.
  auto wrong = convertArguments("skip", {Value("a"), Value(1.25)}, types);
  EXPECT_FALSE(wrong.ok());
  EXPECT_NE(wrong.error.find("integer"), std::string::npos);
}
