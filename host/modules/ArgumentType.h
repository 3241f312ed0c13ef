#pragma once

// The declared type of a module function's argument, and the conversion of a
// script value to it. The host converts every argument before the module's
// body runs; a value that does not convert refuses the whole call (a
// TypeError for a synchronous function, a rejected promise for an
// asynchronous one), so a body only ever sees values of its declared types.
//
// Pure functions; any thread.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "host/modules/Value.h"

namespace host {

enum class ArgumentKind {
  boolean,         // true or false only
  number,          // any number, as a double
  int64,           // an integer number (or BigInt) within the signed 64-bit range
  string,          // a string only
  stringArray,     // an array of strings
  object,          // an object with string keys and values of any script type
  stringMap,       // an object with string keys and string values
  stringMapArray,  // an array of string-to-string objects
  any,             // any value, passed on unchanged
};

struct ArgumentType {
  ArgumentKind kind = ArgumentKind::any;
  // An optional argument may be null, undefined or left out; the body then
  // receives null.
  bool optional = false;

  bool operator==(const ArgumentType&) const = default;
};

// A readable name for messages: "string", "optional string", ...
std::string describe(const ArgumentType& type);
// The same with its article, for "must be ...": "a string", "an integer",
// "any value".
std::string describeWithArticle(const ArgumentType& type);

// The value converted to the declared type (a number declared int64 becomes
// an int64; an optional argument that is null or undefined becomes null), or
// none when it does not convert.
std::optional<Value> convertArgument(const Value& value, const ArgumentType& type);

struct ConvertedArguments {
  std::vector<Value> values;  // one per declared argument, when ok
  std::string error;          // why the call is refused, when not ok
  bool ok() const { return error.empty(); }
};

// The texts of a call refused for its arguments, the same whether the
// arguments came as Values or straight from script (ArgumentConverter).
// "Function 'f' takes 2 argument(s) but received 3"
std::string tooManyArgumentsError(const std::string& functionName, size_t declared, size_t received);
// "Argument 0 of function 'f'", which the reason follows.
std::string argumentPhrase(size_t index, const std::string& functionName);
// "Argument 0 of function 'f' must be a string, not number"
std::string wrongTypeError(size_t index, const std::string& functionName, const ArgumentType& type,
                           const std::string& givenName);

// Converts a call's arguments to the declared types. Missing trailing
// arguments are allowed only where optional; more arguments than declared
// are refused. functionName appears in the error text.
ConvertedArguments convertArguments(const std::string& functionName, const std::vector<Value>& arguments,
                                    const std::vector<ArgumentType>& types);

}  // namespace host
