/*
 * Converts script values to declared argument types and builds the error texts for refused calls.
 * convertArguments walks the declared types in order, pads missing trailing arguments with
 * undefined, and passes each value through convertArgument. It stops at the first refusal with a
 * message built from describeWithArticle and the given value's kind name.
 */
#include "host/modules/ArgumentType.h"

namespace host {

namespace {

const char* kindName(ArgumentKind kind) {
  switch (kind) {
    case ArgumentKind::boolean:
      return "boolean";
    case ArgumentKind::number:
      return "number";
    case ArgumentKind::int64:
      return "integer";
    case ArgumentKind::string:
      return "string";
    case ArgumentKind::stringArray:
      return "array of strings";
    case ArgumentKind::object:
      return "object";
    case ArgumentKind::stringMap:
      return "object of strings";
    case ArgumentKind::stringMapArray:
      return "array of objects of strings";
    case ArgumentKind::any:
      return "any value";
  }
  // Reached only for a value outside the listed enumerators.
  return "value";
}

// The order matters: nullish and the other primitive kinds are checked first, and anything left is
// called "object".
const char* valueName(const Value& value) {
  if (value.isUndefined()) return "undefined";
  if (value.isNull()) return "null";
  if (value.isBool()) return "boolean";
  if (value.isNumber()) return "number";
  if (value.isString()) return "string";
  if (value.isArray()) return "array";
  return "object";
}

}  // namespace

std::string describe(const ArgumentType& type) {
  return type.optional ? std::string("optional ") + kindName(type.kind) : kindName(type.kind);
}

std::string describeWithArticle(const ArgumentType& type) {
  std::string name = describe(type);
  // Only names starting with "any " skip the article. An optional any is "optional any value", so
  // it gets "an".
  if (name.rfind("any ", 0) == 0) return name;
  // The article depends only on the first letter being a lowercase vowel. For example, int64
  // becomes "an integer", stringMap becomes "an object of strings" and string becomes "a string".
  return (name.find_first_of("aeiou") == 0 ? "an " : "a ") + name;
}

std::optional<Value> convertArgument(const Value& value, const ArgumentType& type) {
  // Null and undefined are settled before the kind is checked. An optional argument of any kind
  // becomes null, and a required any argument passes through unchanged, so undefined stays
  // undefined.
  if (value.isNullish()) {
    if (type.optional) return Value::null();
    if (type.kind == ArgumentKind::any) return value;
    return std::nullopt;
  }
  switch (type.kind) {
    case ArgumentKind::boolean:
      if (value.isBool()) return value;
      return std::nullopt;
    case ArgumentKind::number:
      // Numbers and integers are rebuilt as fresh Values of the converted type, while the other
      // kinds return the original value once it passes its check.
      if (auto d = value.asDouble()) return Value(*d);
      return std::nullopt;
    case ArgumentKind::int64:
      if (auto i = value.asInt64()) return Value(*i);
      return std::nullopt;
    case ArgumentKind::string:
      if (value.isString()) return value;
      return std::nullopt;
    case ArgumentKind::stringArray:
      if (value.asStringArray()) return value;
      return std::nullopt;
    case ArgumentKind::object:
      if (value.isObject()) return value;
      return std::nullopt;
    case ArgumentKind::stringMap:
      if (value.asStringMap()) return value;
      return std::nullopt;
    case ArgumentKind::stringMapArray:
      if (value.asStringMapArray()) return value;
      return std::nullopt;
    case ArgumentKind::any:
      return value;
  }
  return std::nullopt;
}

std::string tooManyArgumentsError(const std::string& functionName, size_t declared, size_t received) {
  return "Function '" + functionName + "' takes " + std::to_string(declared) + " argument(s) but received " +
         std::to_string(received);
}

std::string argumentPhrase(size_t index, const std::string& functionName) {
  return "Argument " + std::to_string(index) + " of function '" + functionName + "'";
}

std::string wrongTypeError(size_t index, const std::string& functionName, const ArgumentType& type,
                           const std::string& givenName) {
  return argumentPhrase(index, functionName) + " must be " + describeWithArticle(type) + ", not " + givenName;
}

ConvertedArguments convertArguments(const std::string& functionName, const std::vector<Value>& arguments,
                                    const std::vector<ArgumentType>& types) {
  ConvertedArguments result;
  // The count is checked before any type, so three arguments for two declared types fail with the
  // count message even when all of them would convert.
  if (arguments.size() > types.size()) {
    result.error = tooManyArgumentsError(functionName, types.size(), arguments.size());
    return result;
  }
  result.values.reserve(types.size());
  for (size_t i = 0; i < types.size(); ++i) {
    // A missing argument is treated as undefined. With types [string, optional number] and
    // arguments ["a"], the values become ["a", null].
    const Value given = i < arguments.size() ? arguments[i] : Value::undefined();
    auto converted = convertArgument(given, types[i]);
    if (!converted) {
      // Partial values are cleared, so a refused result carries only its error.
      result.values.clear();
      // The index is zero-based, and a missing argument is reported as "undefined".
      result.error = wrongTypeError(i, functionName, types[i], valueName(given));
      return result;
    }
    result.values.push_back(std::move(*converted));
  }
  return result;
}

}  // namespace host
