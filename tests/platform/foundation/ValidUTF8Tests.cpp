/*
 * Checks that validUTF8 keeps well-formed UTF-8, including NUL bytes, and replaces each ill-formed
 * part with the replacement character.
 */
#include <gtest/gtest.h>

#include "platform/foundation/ValidUTF8.h"

using platform::validUTF8;

TEST(ValidUTF8, ValidTextStaysAndEverythingElseBecomesReplacementCharacters) {
  // r is the three-byte UTF-8 form of U+FFFD.
  const std::string r = "\xEF\xBF\xBD";
  struct Case {
    const char* name;
    std::string in;
    std::string out;
  } cases[] = {
      {"empty", "", ""},
      {"ASCII and NUL", std::string("a\0b", 3), std::string("a\0b", 3)},
      {"two, three and four bytes", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8C\xA7", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8C\xA7"},
      {"lone high surrogate", "Rain \xED\xA0\xBC", "Rain " + r},
      {"lone low surrogate", "\xED\xBC\xA7x", r + "x"},
      {"surrogate pair written as two units", "\xED\xA0\xBC\xED\xBC\xA7", r + r},
      {"stray continuation", "a\x80z", "a" + r + "z"},
      {"overlong", "\xC0\xAF", r + r},
      {"cut short at the end", "ab\xE2\x82", "ab" + r},
      {"cut short before ASCII",
       "\xF0\x9F\x8C"
       "z",
       r + "z"},
      {"past U+10FFFF", "\xF4\x90\x80\x80", r + r + r + r},
      {"never a byte", "\xFF\xFE", r + r},
  };
  // The cases show that a sequence cut short yields one r, while overlong and past-range sequences
  // yield one r per byte, so the four-byte case past U+10FFFF gives four.
  for (const auto& c : cases) {
    EXPECT_EQ(validUTF8(c.in), c.out) << c.name;
  }
}
