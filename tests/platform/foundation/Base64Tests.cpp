/*
 * Checks Base64 encoding and decoding against the standard vectors, that long output has no line
 * breaks, and that malformed text decodes to none.
 */
#include <gtest/gtest.h>

#include "platform/foundation/Base64.h"

using platform::Base64;

TEST(Base64, EncodesAndDecodesKnownVectors) {
  const std::pair<std::string, std::string> vectors[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {std::string("\xff\xfe\x00\x01", 4), "//4AAQ=="},
  };
  for (const auto& [bytes, text] : vectors) {
    EXPECT_EQ(Base64::encode(bytes), text);
    EXPECT_EQ(Base64::decode(text), bytes);
  }
}

TEST(Base64, LongInputStaysOnOneLine) {
  std::string bytes(100000, '\x5a');
  std::string text = Base64::encode(bytes);
  EXPECT_EQ(text.find('\n'), std::string::npos);
  // Padded length is four characters per started group of three bytes: 100000 bytes give 133336
  // characters.
  EXPECT_EQ(text.size(), (bytes.size() + 2) / 3 * 4);
  EXPECT_EQ(Base64::decode(text), bytes);
}

TEST(Base64, MalformedTextDecodesToNone) {
  // Missing or extra padding, line breaks, spaces, URL-safe letters, leading padding and padding
  // mid-text are all rejected.
  for (const char* text : {"Zg", "Zg=", "Z===", "Zm9v\n", "Zm 9", "Zm9-", "Zm9_", "=Zm9", "Zg==Zg==", "Zm=v"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(Base64::decode(text).has_value());
  }
}
