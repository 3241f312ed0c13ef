#pragma once

// A script value: what crosses the boundary between the script runtime and a
// native module. Undefined, null, boolean, number (a double, or a signed
// 64-bit integer where a function declares one), string, array and object
// with string keys. Arrays of strings and arrays of string-to-string objects
// are arrays whose elements have those shapes.
//
// A plain value type: copy it, move it, read it from any thread.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace host {

class Value;
using Array = std::vector<Value>;
using Object = std::map<std::string, Value>;
using StringMap = std::map<std::string, std::string>;

struct Undefined {
  bool operator==(const Undefined&) const = default;
};
struct Null {
  bool operator==(const Null&) const = default;
};

class Value {
 public:
  using Storage = std::variant<Undefined, Null, bool, double, int64_t, std::string, Array, Object>;

  // Null.
  Value() : storage_(Null{}) {}
  Value(Undefined) : storage_(Undefined{}) {}
  Value(Null) : storage_(Null{}) {}
  Value(std::nullptr_t) : storage_(Null{}) {}
  Value(bool b) : storage_(b) {}
  Value(double d) : storage_(d) {}
  Value(int i) : storage_(static_cast<double>(i)) {}
  Value(int64_t i) : storage_(i) {}
  Value(std::string s) : storage_(std::move(s)) {}
  Value(const char* s) : storage_(std::string(s)) {}
  Value(Array a) : storage_(std::move(a)) {}
  Value(Object o) : storage_(std::move(o)) {}
  Value(const std::vector<std::string>& strings);
  Value(const StringMap& map);
  Value(const std::vector<StringMap>& maps);

  static Value undefined() { return Value(Undefined{}); }
  static Value null() { return Value(Null{}); }

  bool isUndefined() const { return std::holds_alternative<Undefined>(storage_); }
  bool isNull() const { return std::holds_alternative<Null>(storage_); }
  // Null or undefined.
  bool isNullish() const { return isUndefined() || isNull(); }
  bool isBool() const { return std::holds_alternative<bool>(storage_); }
  bool isDouble() const { return std::holds_alternative<double>(storage_); }
  bool isInt64() const { return std::holds_alternative<int64_t>(storage_); }
  // A double or an int64.
  bool isNumber() const { return isDouble() || isInt64(); }
  bool isString() const { return std::holds_alternative<std::string>(storage_); }
  bool isArray() const { return std::holds_alternative<Array>(storage_); }
  bool isObject() const { return std::holds_alternative<Object>(storage_); }

  // Each accessor answers the value when it has that type, none otherwise.
  std::optional<bool> asBool() const;
  // A double, or an int64 as a double.
  std::optional<double> asDouble() const;
  // An int64, or a double that holds an integer within the signed 64-bit
  // range exactly.
  std::optional<int64_t> asInt64() const;
  const std::string* asString() const { return std::get_if<std::string>(&storage_); }
  const Array* asArray() const { return std::get_if<Array>(&storage_); }
  const Object* asObject() const { return std::get_if<Object>(&storage_); }
  // An array whose every element is a string.
  std::optional<std::vector<std::string>> asStringArray() const;
  // An object whose every value is a string.
  std::optional<StringMap> asStringMap() const;
  // An array whose every element is a string-to-string object.
  std::optional<std::vector<StringMap>> asStringMapArray() const;

  // Object member lookup: the value under key, or null when this is not an
  // object or has no such key.
  const Value* find(const std::string& key) const;

  const Storage& storage() const { return storage_; }

  // Structural equality; an int64 and a double are equal when they hold the
  // same number.
  bool operator==(const Value& other) const;

 private:
  Storage storage_;
};

}  // namespace host
