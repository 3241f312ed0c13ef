#pragma once

// Base64 with the standard alphabet ("+", "/"), padded with "=", on one line
// (no line breaks).
//
// Thread rules: pure functions; any thread.

#include <optional>
#include <string>
#include <string_view>

namespace platform {

class Base64 {
 public:
  static std::string encode(std::string_view bytes);
  static std::string encode(const void* data, size_t size);
  // The bytes the text encodes; none unless the text is padded Base64 of the
  // standard alphabet with no other characters (no whitespace, no line breaks).
  static std::optional<std::string> decode(std::string_view text);
};

}  // namespace platform
