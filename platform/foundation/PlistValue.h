#pragma once

// A property-list value that keeps its type: a string "11", an integer 11 and
// a real 11.0 are three different values. Read from XML or binary property
// lists with libplist.
//
// Integers are signed 64-bit. The plist library used here keeps every integer
// in 64 bits without a sign flag, so a stored value above INT64_MAX reads as
// the negative number with the same bits (the same thing happens to such a
// value on the original platform, where property-list integers are signed).
//
// Thread rules: an immutable value; any thread.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace platform {

class PlistValue {
 public:
  using Array = std::vector<PlistValue>;
  using Dictionary = std::map<std::string, PlistValue>;
  struct Data {
    std::string bytes;
    bool operator==(const Data&) const = default;
  };
  struct Date {
    // Seconds since 2001-01-01 00:00:00 UTC, the epoch of property lists.
    double secondsSinceReferenceDate = 0;
    bool operator==(const Date&) const = default;
  };
  using Storage = std::variant<std::string, int64_t, double, bool, Data, Date, Array, Dictionary>;

  PlistValue(Storage storage) : storage_(std::move(storage)) {}
  PlistValue(const char* text) : storage_(std::string(text)) {}

  // The value that XML or binary property-list bytes hold; none for bytes
  // that are no property list (empty, malformed, truncated, too large), and
  // for lists holding more than about a million values (shared references of
  // a binary list counted each time they are referred to) or nested more
  // than 256 deep; and for XML holding a NUL character or a binary list
  // whose dictionary key holds one.
  static std::optional<PlistValue> fromBytes(std::string_view bytes);
  // The same for a file's content; none when the file cannot be read.
  static std::optional<PlistValue> fromFile(const std::string& path);
  // The top-level dictionary of a property-list file; none when the file
  // cannot be read, is no property list, or holds something else on top.
  static std::optional<Dictionary> dictionaryFromFile(const std::string& path);

  const Storage& storage() const { return storage_; }

  // Each answers the value when it has that type, and none otherwise.
  std::optional<std::string> stringValue() const;
  std::optional<int64_t> integerValue() const;
  std::optional<double> realValue() const;
  std::optional<bool> boolValue() const;
  const Data* dataValue() const { return std::get_if<Data>(&storage_); }
  const Date* dateValue() const { return std::get_if<Date>(&storage_); }
  const Array* arrayValue() const { return std::get_if<Array>(&storage_); }
  const Dictionary* dictionaryValue() const { return std::get_if<Dictionary>(&storage_); }

  bool operator==(const PlistValue& other) const { return storage_ == other.storage_; }

 private:
  Storage storage_;
};

}  // namespace platform
