#include "platform/foundation/ValidUTF8.h"

#include <cstdint>

namespace platform {

namespace {
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

bool isContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }
}  // namespace

std::string validUTF8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  const size_t n = text.size();
  size_t i = 0;
  auto at = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  while (i < n) {
    const unsigned char lead = at(i);
    if (lead < 0x80) {
      out.push_back(static_cast<char>(lead));
      ++i;
      continue;
    }
    // The bounds of the second byte that keep the sequence well formed
    // (no overlong forms, no surrogates, nothing past U+10FFFF).
    size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    }
    if (length == 0) {
      out.append(kReplacement);
      ++i;
      continue;
    }
    // A surrogate written as three bytes is one unit of script text.
    if (lead == 0xED && i + 2 < n && at(i + 1) >= 0xA0 && at(i + 1) <= 0xBF && isContinuation(at(i + 2))) {
      out.append(kReplacement);
      i += 3;
      continue;
    }
    size_t good = 1;  // bytes of the longest well-formed prefix
    if (i + 1 < n && at(i + 1) >= low && at(i + 1) <= high) {
      good = 2;
      while (good < length && i + good < n && isContinuation(at(i + good))) ++good;
    }
    if (good == length) {
      out.append(text.substr(i, length));
    } else {
      out.append(kReplacement);
    }
    i += good;
  }
  return out;
}

}  // namespace platform
