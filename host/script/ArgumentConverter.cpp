/*
 * Converts script arguments into host Values for a module call. install evaluates a script walker
 * once into the context. walk calls it to encode a value into a Uint16Array, under node and byte
 * budgets, and Decoder turns those units back into a Value. convertOne handles each declared
 * argument kind: it reads booleans, numbers and plain strings directly, and sends containers,
 * BigInts and String objects through the walker. convert runs convertOne over every parameter with
 * one shared budget and turns the first failure into a message. install must succeed before walk
 * can produce anything, and release drops what install protected.
 */
#include "host/script/ArgumentConverter.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "host/script/ScriptValues.h"

namespace host::script {

namespace {

// The walk, in the script's own engine. Every intrinsic it uses is read
// once, when it is made; strings are copied unit by unit into the output.
//
// Output (16-bit units): two units holding the number of values visited,
// then one value:
//   0 undefined   1 null   2 false   3 true
//   4 number      followed by the four units of its IEEE-754 double
//   5 string      followed by its length (two units) and its UTF-16 units
//   6 BigInt      as a string, its decimal text
//   7 array       followed by its length (two units) and its elements
//   8 object      followed by its member count (two units), then per member
//                 a string (the key) and a value
// An array or object met again later in the walk, and a long string met
// again, is charged again in full and its output copied, not walked again.
// Answers that array, or 1 (wrong type), 2 (over the budget) or 3 (a value
// that contains itself). A thrown exception (a getter, a Proxy trap) is the
// caller's to catch.
constexpr const char* kWalkerSource = R"JS((function () {
  'use strict';
  const isArray = Array.isArray, keys = Object.keys, values = Object.values, isView = ArrayBuffer.isView, AB = ArrayBuffer,
    S = String, U16 = Uint16Array, M = Map, apply = Reflect.apply, set16 = Uint16Array.prototype.set,
    copyWithin = Uint16Array.prototype.copyWithin, mapGet = Map.prototype.get, mapSet = Map.prototype.set,
    stringValue = String.prototype.valueOf, charCode = String.prototype.charCodeAt;
  const f64 = new Float64Array(1), f64units = new U16(f64.buffer);
  const TYPE = {}, BUDGET = {}, CYCLE = {};
  // Strings at least this long are written once per walk and copied after.
  const LONG = 256;
  let buf, ab, p, nodesLeft, maxUnits, nativeChars, seen, truncations;

  function ensure(n) {
    const need = p + n;
    if (need <= buf.length) return;
    if (need > maxUnits) throw BUDGET;
    let size = buf.length * 2;
    if (size < need) size = need;
    // Past a quarter of its limit the output grows straight to the limit, so
    // a walk never holds an old and a new large buffer at once.
    if (size > maxUnits / 4) size = maxUnits;
    const grownBuffer = new AB(size * 2), grown = new U16(grownBuffer);
    apply(set16, grown, [buf]);
    buf = grown;
    ab = grownBuffer;
  }
  function node() {
    if (--nodesLeft < 0) throw BUDGET;
  }
  // A value met before in this walk: charged again in full, then its output
  // copied. Answers false when it was not met before.
  function again(v) {
    const known = apply(mapGet, seen, [v]);
    if (known === undefined) return false;
    if (known === 0) throw CYCLE;
    if (known[2] > nodesLeft) throw BUDGET;
    nodesLeft -= known[2];
    const n = known[1] - known[0];
    ensure(n);
    apply(copyWithin, buf, [p, known[0], known[1]]);
    p += n;
    return true;
  }
  function put(tag) {
    ensure(1);
    buf[p++] = tag;
  }
  function putCount(tag, n) {
    ensure(3);
    const b = buf;
    b[p] = tag;
    b[p + 1] = n & 0xffff;
    b[p + 2] = n >>> 16;
    p += 3;
  }
  function putString(tag, s) {
    const n = s.length;
    if (n >= LONG && again(s)) return;
    ensure(n + 3);
    const b = buf, start = p, at = p + 3;
    b[p] = tag;
    b[p + 1] = n & 0xffff;
    b[p + 2] = n >>> 16;
    if (nativeChars) {
      for (let i = 0; i < n; i++) b[at + i] = s.charCodeAt(i);
    } else {
      for (let i = 0; i < n; i++) b[at + i] = apply(charCode, s, [i]);
    }
    p = at + n;
    if (n >= LONG) apply(mapSet, seen, [s, [start, p, 0]]);
  }
  function putNumber(v) {
    ensure(5);
    f64[0] = v;
    buf[p++] = 4;
    buf[p++] = f64units[0];
    buf[p++] = f64units[1];
    buf[p++] = f64units[2];
    buf[p++] = f64units[3];
  }
  function isBinary(v) {
    return isView(v) || v instanceof AB;
  }
  function plain(v) {
    return typeof v === 'object' && v !== null && !isArray(v) && !isBinary(v) && !(v instanceof S);
  }
  // Walks an array or object once per walk; later visits copy its output.
  // A value reached from inside itself is refused (it has no finite form).
  function container(v, depth, walkIt, part) {
    if (again(v)) return;
    apply(mapSet, seen, [v, 0]);
    const start = p, nodesAtStart = nodesLeft, truncatedBefore = truncations;
    walkIt(v, depth, part);
    // Cut short by the depth limit, its output depends on where it was met.
    const known = truncations === truncatedBefore ? [start, p, nodesAtStart - nodesLeft] : undefined;
    apply(mapSet, seen, [v, known]);
  }
  function array(v, depth, element) {
    const n = v.length;
    if (typeof n !== 'number' || n !== n >>> 0) throw TYPE;
    if (n > nodesLeft) throw BUDGET;
    putCount(7, n);
    for (let i = 0; i < n; i++) element(v[i], depth + 1);
  }
  function object(v, depth, member) {
    const names = keys(v);
    const n = names.length;
    if (n > nodesLeft) throw BUDGET;
    putCount(8, n);
    // The engine reads the values of a large object faster than lookups by
    // name, in the same order (a Proxy is asked for its keys twice; a getter
    // that adds or removes members while it is read makes the lengths
    // differ, and then the values are read by name).
    const all = n > 8 ? values(v) : undefined;
    if (all !== undefined && all.length === n) {
      for (let i = 0; i < n; i++) {
        putString(5, names[i]);
        member(all[i], depth + 1);
      }
      return;
    }
    for (let i = 0; i < n; i++) {
      const name = names[i];
      putString(5, name);
      member(v[name], depth + 1);
    }
  }
  function any(v, depth) {
    node();
    switch (typeof v) {
      case 'string': return putString(5, v);
      case 'number': return putNumber(v);
      case 'boolean': return put(v ? 3 : 2);
      case 'bigint': return putString(6, '' + v);
      case 'undefined': case 'symbol': case 'function': return put(0);
    }
    if (v === null) return put(1);
    if (depth >= 64) {
      truncations++;
      return put(0);
    }
    if (isBinary(v)) return put(0);
    if (v instanceof S) return putString(5, apply(stringValue, v, []));
    return container(v, depth, isArray(v) ? array : object, any);
  }
  function string(v) {
    node();
    if (typeof v === 'string') return putString(5, v);
    if (typeof v === 'object' && v !== null && v instanceof S) return putString(5, apply(stringValue, v, []));
    throw TYPE;
  }
  function stringMap(v, depth) {
    node();
    if (!plain(v)) throw TYPE;
    container(v, depth, object, string);
  }
  const shapes = [
    any,
    function (v) { node(); if (!isArray(v)) throw TYPE; container(v, 0, array, string); },
    function (v) { node(); if (!plain(v)) throw TYPE; container(v, 0, object, any); },
    stringMap,
    function (v) { node(); if (!isArray(v)) throw TYPE; container(v, 0, array, stringMap); },
  ];

  return function walk(v, shape, nodeBudget, unitBudget) {
    // A getter may call a module function, which walks again: keep the
    // outer walk's state.
    const outerBuf = buf, outerAb = ab, outerP = p, outerNodes = nodesLeft, outerMax = maxUnits,
      outerNative = nativeChars, outerSeen = seen, outerTruncations = truncations;
    ab = new AB(256);
    buf = new U16(ab);
    p = 2;
    nodesLeft = nodeBudget;
    maxUnits = unitBudget;
    nativeChars = S.prototype.charCodeAt === charCode;
    seen = new M();
    truncations = 0;
    try {
      shapes[shape](v, 0);
      const visited = nodeBudget - nodesLeft;
      buf[0] = visited & 0xffff;
      buf[1] = visited >>> 16;
      return new U16(ab, 0, p);
    } catch (e) {
      if (e === TYPE) return 1;
      if (e === BUDGET) return 2;
      if (e === CYCLE) return 3;
      throw e;
    } finally {
      buf = outerBuf;
      ab = outerAb;
      p = outerP;
      nodesLeft = outerNodes;
      maxUnits = outerMax;
      nativeChars = outerNative;
      seen = outerSeen;
      truncations = outerTruncations;
    }
  };
})())JS";

// These are indices into the walker's shapes array, so their order must match that array's
// entries.
enum Shape { kAny = 0, kStringArray = 1, kObject = 2, kStringMap = 3, kStringMapArray = 4 };

// Reads the walk's output. Bounds are checked throughout: a malformed
// output is refused, never read past.
class Decoder {
 public:
  Decoder(const uint16_t* begin, size_t length) : p_(begin), end_(begin + length) {}

  // Two units, low half first. Example: the units 0x0003 and 0x0001 give 65539.
  bool count(uint32_t& n) {
    if (end_ - p_ < 2) return false;
    n = static_cast<uint32_t>(p_[0]) | (static_cast<uint32_t>(p_[1]) << 16);
    p_ += 2;
    return true;
  }
  bool value(Value& out, int depth) {
    // Well-formed output nests no deeper than 64, because the walker writes undefined in place of
    // deeper values. The limit bounds this recursion on anything deeper.
    if (p_ == end_ || depth > 65) return false;
    switch (*p_++) {
      case 0:
        out = Value::undefined();
        return true;
      case 1:
        out = Value::null();
        return true;
      case 2:
        out = Value(false);
        return true;
      case 3:
        out = Value(true);
        return true;
      case 4: {
        if (end_ - p_ < 4) return false;
        double d;
        // The four units are copied in memory order, matching the Float64Array the walker filled
        // in the same process.
        std::memcpy(&d, p_, sizeof d);
        p_ += 4;
        out = Value(d);
        return true;
      }
      case 5: {
        std::string s;
        if (!text(s)) return false;
        out = Value(std::move(s));
        return true;
      }
      case 6: {
        std::string digits;
        if (!text(digits)) return false;
        // A tag-6 value carries the BigInt's decimal text, which becomes an int64 or a double
        // below.
        out = bigInt(digits);
        return true;
      }
      case 7: {
        uint32_t n;
        // The bound check runs before n Values are allocated, so a huge bogus count is refused
        // without allocating.
        if (!count(n) || n > static_cast<size_t>(end_ - p_)) return false;  // each element takes a unit
        Array array(n);
        for (auto& element : array) {
          if (!value(element, depth + 1)) return false;
        }
        out = Value(std::move(array));
        return true;
      }
      case 8: {
        uint32_t n;
        if (!count(n) || n > static_cast<size_t>(end_ - p_)) return false;
        Object object;
        for (uint32_t i = 0; i < n; ++i) {
          std::string key;
          // Every key must be a tag-5 string. insert_or_assign keeps the last value when a key
          // repeats.
          if (p_ == end_ || *p_++ != 5 || !text(key)) return false;
          Value member;
          if (!value(member, depth + 1)) return false;
          object.insert_or_assign(std::move(key), std::move(member));
        }
        out = Value(std::move(object));
        return true;
      }
    }
    // An unknown tag refuses the whole output.
    return false;
  }
  bool atEnd() const { return p_ == end_; }

 private:
  bool text(std::string& out) {
    uint32_t n;
    if (!count(n) || n > static_cast<size_t>(end_ - p_)) return false;
    // The n UTF-16 units are converted to UTF-8 text. The bound check above keeps the read inside
    // the buffer.
    out = utf16ToUtf8(reinterpret_cast<const char16_t*>(p_), n);
    p_ += n;
    return true;
  }
  // Exact when it fits an int64, else the nearest double.
  static Value bigInt(const std::string& digits) {
    // errno is cleared so that an ERANGE from strtoll reliably means overflow.
    errno = 0;
    char* end = nullptr;
    long long parsed = std::strtoll(digits.c_str(), &end, 10);
    // The text must be non-empty and fully consumed. Example: "9223372036854775807" gives an exact
    // int64, while "9223372036854775808" overflows and becomes the double 9223372036854775808.0
    // through strtod.
    if (errno == 0 && end && *end == '\0' && !digits.empty()) return Value(static_cast<int64_t>(parsed));
    return Value(std::strtod(digits.c_str(), nullptr));
  }

  const uint16_t* p_;
  const uint16_t* end_;
};

// The name of a script value's type, for messages.
std::string typeName(JSContextRef ctx, JSValueRef value) {
  // Primitive types are named directly. Objects fall through and are told apart below as
  // functions, arrays or plain objects.
  switch (JSValueGetType(ctx, value)) {
    case kJSTypeUndefined:
      return "undefined";
    case kJSTypeNull:
      return "null";
    case kJSTypeBoolean:
      return "boolean";
    case kJSTypeNumber:
      return "number";
    case kJSTypeString:
      return "string";
    case kJSTypeSymbol:
      return "symbol";
    case kJSTypeBigInt:
      return "BigInt";
    case kJSTypeObject:
      break;
  }
  JSObjectRef object = JSValueToObject(ctx, value, nullptr);
  if (object && JSObjectIsFunction(ctx, object)) return "function";
  if (JSValueIsArray(ctx, value)) return "array";
  return "object";
}

}  // namespace

// The evaluated source answers the inner walk function. It is protected so the engine's collector
// keeps it across calls. The String constructor is kept for instanceof checks on boxed strings.
// Its absence does not fail install, but convertOne then refuses String objects as the wrong type.
bool ArgumentConverter::install(JSContextRef ctx) {
  JSStringRef source = JSStringCreateWithUTF8CString(kWalkerSource);
  JSValueRef exception = nullptr;
  JSValueRef walker = JSEvaluateScript(ctx, source, nullptr, nullptr, 1, &exception);
  JSStringRelease(source);
  if (exception || !walker || !JSValueIsObject(ctx, walker)) return false;
  walker_ = JSValueToObject(ctx, walker, nullptr);
  JSValueProtect(ctx, walker_);
  JSValueRef constructor = getProperty(ctx, JSContextGetGlobalObject(ctx), "String");
  if (JSValueIsObject(ctx, constructor)) {
    stringConstructor_ = JSValueToObject(ctx, constructor, nullptr);
    JSValueProtect(ctx, stringConstructor_);
  }
  return true;
}

// This must run on the same context before it goes away. Nulling the pointers makes a second call
// do nothing.
void ArgumentConverter::release(JSContextRef ctx) {
  if (walker_) JSValueUnprotect(ctx, walker_);
  if (stringConstructor_) JSValueUnprotect(ctx, stringConstructor_);
  walker_ = nullptr;
  stringConstructor_ = nullptr;
}

ArgumentConverter::Outcome ArgumentConverter::walk(JSContextRef ctx, JSValueRef value, int shape, Budget& left,
                                                   Value& out, std::string& detail) const {
  // Without a successful install, every conversion that needs the walker fails as unreadable.
  if (!walker_) return Outcome::unreadable;
  // The unit budget is half the byte budget, because each unit takes two bytes. Example: 4096
  // bytes left allows 2048 units.
  JSValueRef args[4] = {value, JSValueMakeNumber(ctx, shape), JSValueMakeNumber(ctx, static_cast<double>(left.nodes)),
                        JSValueMakeNumber(ctx, static_cast<double>(left.bytes / 2))};
  JSValueRef exception = nullptr;
  JSValueRef result = JSObjectCallAsFunction(ctx, walker_, nullptr, 4, args, &exception);
  // A script exception, such as one thrown by a getter or a Proxy trap, becomes unreadable, with
  // its description as the detail.
  if (exception || !result) {
    detail = exception ? describe(ctx, exception) : std::string();
    return Outcome::unreadable;
  }
  if (JSValueIsNumber(ctx, result)) {
    double code = JSValueToNumber(ctx, result, nullptr);
    // Code 2 means over budget and 3 means cyclic. Any other number, which the walker only answers
    // as 1, means the wrong type.
    return code == 2 ? Outcome::overBudget : code == 3 ? Outcome::cyclic : Outcome::wrongType;
  }
  if (JSValueGetTypedArrayType(ctx, result, nullptr) != kJSTypedArrayTypeUint16Array) return Outcome::unreadable;
  JSObjectRef units = JSValueToObject(ctx, result, nullptr);
  size_t length = JSObjectGetTypedArrayLength(ctx, units, nullptr);
  auto* begin = static_cast<const uint8_t*>(JSObjectGetTypedArrayBytesPtr(ctx, units, nullptr));
  if (!begin) return Outcome::unreadable;
  // The bytes are read in place from the view's backing store, offset by the view's position
  // within its buffer.
  begin += JSObjectGetTypedArrayByteOffset(ctx, units, nullptr);
  Decoder decoder(reinterpret_cast<const uint16_t*>(begin), length);
  uint32_t visited = 0;
  // The output must decode as the visit count followed by exactly one value, with nothing left
  // over.
  if (!decoder.count(visited) || !decoder.value(out, 0) || !decoder.atEnd()) return Outcome::unreadable;
  // The visited nodes and the output bytes are charged to the shared budget, clamped at zero.
  // Example: 10 nodes left and 4 visited leaves 6.
  left.nodes -= std::min<size_t>(left.nodes, visited);
  left.bytes -= std::min(left.bytes, length * 2);
  return Outcome::ok;
}

ArgumentConverter::Outcome ArgumentConverter::convertOne(JSContextRef ctx, JSValueRef value, const ArgumentType& type,
                                                         Budget& left, Value& out, std::string& detail) const {
  // An optional parameter turns null or undefined into null whatever its kind. For an any
  // parameter, the null or undefined is kept as given. Every other kind refuses it.
  JSType jsType = JSValueGetType(ctx, value);
  if (jsType == kJSTypeUndefined || jsType == kJSTypeNull) {
    if (type.optional) {
      out = Value::null();
      return Outcome::ok;
    }
    if (type.kind != ArgumentKind::any) return Outcome::wrongType;
    out = jsType == kJSTypeNull ? Value::null() : Value::undefined();
    return Outcome::ok;
  }
  switch (type.kind) {
    case ArgumentKind::boolean:
      if (jsType != kJSTypeBoolean) return Outcome::wrongType;
      out = Value(JSValueToBoolean(ctx, value));
      return Outcome::ok;
    case ArgumentKind::number:
    case ArgumentKind::int64: {
      Value number;
      if (jsType == kJSTypeNumber) {
        number = Value(JSValueToNumber(ctx, value, nullptr));
      } else if (jsType == kJSTypeBigInt) {
        // The walk uses a separate budget of one node and 4096 bytes, not the call's budget. A
        // BigInt whose text exceeds that is reported as the wrong type, not as too large.
        Budget small{1, 4096};  // the decimal text of any BigInt a double can hold
        Outcome outcome = walk(ctx, value, kAny, small, number, detail);
        if (outcome == Outcome::overBudget) return Outcome::wrongType;
        if (outcome != Outcome::ok) return outcome;
      } else {
        return Outcome::wrongType;
      }
      if (type.kind == ArgumentKind::number) {
        // A BigInt that fitted an int64 is widened here. Example: 10n becomes 10.0.
        out = Value(*number.asDouble());
        return Outcome::ok;
      }
      // Example: 3 is accepted, 3.5 is refused, and a BigInt too big for an int64 arrived as a
      // double outside the range, so it is refused too.
      auto integer = number.asInt64();
      if (!integer) return Outcome::wrongType;
      out = Value(*integer);
      return Outcome::ok;
    }
    case ArgumentKind::string: {
      if (jsType == kJSTypeString) {
        JSStringRef text = JSValueToStringCopy(ctx, value, nullptr);
        // Charged like the text inside an array or object: a string
        // parameter is no way around the call's budget.
        size_t bytes = JSStringGetLength(text) * sizeof(JSChar);
        // Each UTF-16 unit costs two bytes. Example: a five-unit string costs 10 bytes. If it does
        // not fit, nothing is charged.
        if (bytes > left.bytes) {
          JSStringRelease(text);
          return Outcome::overBudget;
        }
        left.bytes -= bytes;
        out = Value(toUTF8(text));
        JSStringRelease(text);
        return Outcome::ok;
      }
      if (jsType != kJSTypeObject || !stringConstructor_) return Outcome::wrongType;
      // A String object gives its text; nothing else of an object is read.
      JSValueRef exception = nullptr;
      // instanceof can run script, such as a Proxy's getPrototypeOf trap, so an exception here is
      // reported with its detail.
      bool boxed = JSValueIsInstanceOfConstructor(ctx, value, stringConstructor_, &exception);
      if (exception) {
        detail = describe(ctx, exception);
        return Outcome::unreadable;
      }
      if (!boxed) return Outcome::wrongType;
      // Exactly one node is allowed, and the text is bounded by the bytes still left in the call's
      // budget.
      Budget one{1, left.bytes};
      Outcome outcome = walk(ctx, value, kAny, one, out, detail);
      // The walker unboxes a String object into a string, so any other result means the object was
      // not usable as text.
      if (outcome == Outcome::ok && !out.isString()) return Outcome::wrongType;
      return outcome;
    }
    case ArgumentKind::stringArray:
      // Container kinds go straight to the walker, which shares the call's budget with every other
      // argument.
      return walk(ctx, value, kStringArray, left, out, detail);
    case ArgumentKind::object:
      return walk(ctx, value, kObject, left, out, detail);
    case ArgumentKind::stringMap:
      return walk(ctx, value, kStringMap, left, out, detail);
    case ArgumentKind::stringMapArray:
      return walk(ctx, value, kStringMapArray, left, out, detail);
    case ArgumentKind::any:
      return walk(ctx, value, kAny, left, out, detail);
  }
  // A kind value outside the listed cases is refused as the wrong type.
  return Outcome::wrongType;
}

ConvertedArguments ArgumentConverter::convert(JSContextRef ctx, const std::string& functionName, size_t argc,
                                              const JSValueRef argv[], const std::vector<ArgumentType>& types) const {
  ConvertedArguments result;
  // Extra arguments are refused before anything is converted. Missing ones are filled with
  // undefined below, so a missing optional parameter becomes null.
  if (argc > types.size()) {
    result.error = tooManyArgumentsError(functionName, types.size(), argc);
    return result;
  }
  // One copy of the budget is shared by every argument in the call. Example: two large strings can
  // each fit on their own yet together run out.
  Budget left = budget_;
  result.values.resize(types.size());
  for (size_t i = 0; i < types.size(); ++i) {
    JSValueRef given = i < argc ? argv[i] : JSValueMakeUndefined(ctx);
    std::string detail;
    Outcome outcome = convertOne(ctx, given, types[i], left, result.values[i], detail);
    if (outcome == Outcome::ok) continue;
    std::string which = argumentPhrase(i, functionName);
    switch (outcome) {
      case Outcome::wrongType:
        result.error = wrongTypeError(i, functionName, types[i], typeName(ctx, given));
        break;
      case Outcome::overBudget:
        result.error = which + " is too large to convert";
        break;
      case Outcome::cyclic:
        result.error = which + " contains itself";
        break;
      default:
        result.error = which + " could not be read" + (detail.empty() ? std::string() : ": " + detail);
        break;
    }
    // On any failure the values are cleared, so the caller sees either every value or an error,
    // never part of the list.
    result.values.clear();
    return result;
  }
  return result;
}

// The value gets the whole budget and produces no message. Any failure, including a cycle or
// running over the budget, answers none.
std::optional<Value> ArgumentConverter::convertAny(JSContextRef ctx, JSValueRef value) const {
  Budget left = budget_;
  Value out;
  std::string detail;
  if (walk(ctx, value, kAny, left, out, detail) != Outcome::ok) return std::nullopt;
  return out;
}

}  // namespace host::script
