/*
 * Converts between the host's value variant and plain C++ shapes. The constructors build arrays
 * and objects out of string vectors and string maps. The accessors read numbers, strings and
 * nested shapes back, and answer none as soon as any part has the wrong type. asDouble widens an
 * int64 freely, but asInt64 accepts a double only when it holds an integer exactly. operator==
 * treats an int64 and a double that hold the same number as equal.
 */
#include "host/modules/Value.h"

#include <cmath>

namespace host {

Value::Value(const std::vector<std::string>& strings) {
  Array array;
  array.reserve(strings.size());
  // Each string becomes a string Value, so an empty vector yields an empty array, not null.
  for (const auto& s : strings) array.emplace_back(s);
  storage_ = std::move(array);
}

Value::Value(const StringMap& map) {
  Object object;
  // The std::map keeps keys sorted, so the object's member order is the key order, not the order
  // of insertion.
  for (const auto& [k, v] : map) object.emplace(k, Value(v));
  storage_ = std::move(object);
}

Value::Value(const std::vector<StringMap>& maps) {
  Array array;
  array.reserve(maps.size());
  for (const auto& m : maps) array.emplace_back(m);
  storage_ = std::move(array);
}

std::optional<bool> Value::asBool() const {
  if (auto b = std::get_if<bool>(&storage_)) return *b;
  return std::nullopt;
}

std::optional<double> Value::asDouble() const {
  if (auto d = std::get_if<double>(&storage_)) return *d;
  if (auto i = std::get_if<int64_t>(&storage_)) return static_cast<double>(*i);
  return std::nullopt;
}

std::optional<int64_t> Value::asInt64() const {
  if (auto i = std::get_if<int64_t>(&storage_)) return *i;
  if (auto d = std::get_if<double>(&storage_)) {
    // 2^63 is exactly representable; the range is [-2^63, 2^63).
    constexpr double kLimit = 9223372036854775808.0;
    // NaN and the infinities fail isfinite first. Example: 3.0 gives 3, 3.5 fails the trunc test,
    // -2^63 passes because the lower bound is inclusive, and 2^63 is refused by the upper bound.
    if (!std::isfinite(*d) || std::trunc(*d) != *d || *d < -kLimit || *d >= kLimit) return std::nullopt;
    return static_cast<int64_t>(*d);
  }
  return std::nullopt;
}

std::optional<std::vector<std::string>> Value::asStringArray() const {
  const Array* array = asArray();
  if (!array) return std::nullopt;
  std::vector<std::string> out;
  out.reserve(array->size());
  for (const auto& element : *array) {
    const std::string* s = element.asString();
    // A single non-string element makes the whole answer none, and the partly filled vector is
    // dropped.
    if (!s) return std::nullopt;
    out.push_back(*s);
  }
  return out;
}

std::optional<StringMap> Value::asStringMap() const {
  const Object* object = asObject();
  if (!object) return std::nullopt;
  StringMap out;
  for (const auto& [k, v] : *object) {
    const std::string* s = v.asString();
    if (!s) return std::nullopt;
    out.emplace(k, *s);
  }
  return out;
}

std::optional<std::vector<StringMap>> Value::asStringMapArray() const {
  const Array* array = asArray();
  if (!array) return std::nullopt;
  std::vector<StringMap> out;
  out.reserve(array->size());
  for (const auto& element : *array) {
    auto map = element.asStringMap();
    // A failure in any one element's map, such as a number value, refuses the whole array.
    if (!map) return std::nullopt;
    out.push_back(std::move(*map));
  }
  return out;
}

const Value* Value::find(const std::string& key) const {
  const Object* object = asObject();
  if (!object) return nullptr;
  auto it = object->find(key);
  // Answers a pointer into this value's own map, so it stays valid only while this Value is alive
  // and unchanged.
  return it == object->end() ? nullptr : &it->second;
}

bool Value::operator==(const Value& other) const {
  if (isNumber() && other.isNumber()) {
    if (isInt64() && other.isInt64()) return *asInt64() == *other.asInt64();
    // A mixed pair compares as doubles: int64 3 and double 3.0 are equal.
    return *asDouble() == *other.asDouble();
  }
  // Non-numbers compare by variant: different alternatives are unequal, and arrays and objects
  // compare element by element through this same operator.
  return storage_ == other.storage_;
}

}  // namespace host
