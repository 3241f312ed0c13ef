#pragma once

// Converts a module call's script arguments straight to the function's
// declared argument types, before the module is reached.
//
// - The argument count is checked first; nothing is read from an argument
//   of a call that is refused for its count.
// - A boolean, number, integer or string parameter reads only the value it
//   is given: an object there is refused without walking it (a String object
//   still gives its text to a string parameter). A string's text counts
//   against the call's byte budget like text met in a walk.
// - An array, object or any-value parameter walks the value within one
//   budget per call, on nodes visited and on bytes of the walk's output.
//   A subgraph reached twice counts twice and a string repeated counts its
//   length each time (each is walked once and its output copied after), so
//   a small script value that unfolds into a huge one is refused quickly
//   and within bounded memory. A value that contains itself has no finite
//   form and is refused.
// - Every failure is an answer, never a script exception left pending:
//   a getter or Proxy trap that throws refuses the call like a wrong type.
//
// The walk runs in the context as a function made before the bundle runs,
// from the realm's own intrinsics (a bundle that patches prototypes later
// cannot steer it), and writes a compact encoding into a Uint16Array that
// is decoded here: one crossing of the API per argument instead of several
// per element.
//
// Thread rules: the script thread of the context, like every JavaScriptCore
// call. install() once before any script runs; release() before the
// context goes.

#include <JavaScriptCore/JavaScript.h>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "host/modules/ArgumentType.h"
#include "host/modules/Value.h"

namespace host::script {

class ArgumentConverter {
 public:
  struct Budget {
    // Values visited (each array element and object member is one).
    size_t nodes = size_t{1} << 21;
    // Bytes of the walk's encoded output: strings and keys at two bytes per
    // UTF-16 unit, plus a few bytes per value. Bounds the memory a refused
    // value can take, since nothing else is kept before the walk finishes.
    size_t bytes = size_t{32} << 20;
  };

  ArgumentConverter() = default;
  ArgumentConverter(const ArgumentConverter&) = delete;
  ArgumentConverter& operator=(const ArgumentConverter&) = delete;

  // Makes the walking function in ctx. False when the context refused it.
  bool install(JSContextRef ctx);
  void release(JSContextRef ctx);
  void setBudget(Budget budget) { budget_ = budget; }

  // The arguments converted to types, or why the call is refused (a text
  // naming functionName, for a TypeError or a rejection).
  ConvertedArguments convert(JSContextRef ctx, const std::string& functionName, size_t argc, const JSValueRef argv[],
                             const std::vector<ArgumentType>& types) const;

  // One value walked as an any-value parameter; none when it is over the
  // budget or could not be read.
  std::optional<Value> convertAny(JSContextRef ctx, JSValueRef value) const;

 private:
  enum class Outcome { ok, wrongType, overBudget, cyclic, unreadable };
  Outcome convertOne(JSContextRef ctx, JSValueRef value, const ArgumentType& type, Budget& left, Value& out,
                     std::string& detail) const;
  Outcome walk(JSContextRef ctx, JSValueRef value, int shape, Budget& left, Value& out, std::string& detail) const;

  JSObjectRef walker_ = nullptr;
  JSObjectRef stringConstructor_ = nullptr;
  Budget budget_;
};

}  // namespace host::script
