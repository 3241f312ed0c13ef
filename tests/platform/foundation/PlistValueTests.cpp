// Reading property lists is bounded: shared references of a binary list and
// deep nesting are measured before the parser sees the bytes.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/foundation/PlistShape.h"
#include "platform/foundation/PlistValue.h"

using platform::PlistShape;
using platform::PlistValue;

namespace {

// A binary property list (one-byte offsets and references) of the given
// objects, each already encoded; the root is the last one.
std::string binaryPlist(const std::vector<std::string>& objects) {
  std::string bytes = "bplist00";
  std::vector<size_t> offsets;
  for (const auto& object : objects) {
    offsets.push_back(bytes.size());
    bytes += object;
  }
  const size_t table = bytes.size();
  const size_t width = table <= 0xFF ? 1 : table <= 0xFFFF ? 2 : 4;
  for (size_t offset : offsets) {
    for (size_t i = width; i-- > 0;) bytes += static_cast<char>((offset >> (8 * i)) & 0xFF);
  }
  std::string trailer(32, '\0');
  trailer[6] = static_cast<char>(width);
  trailer[7] = objects.size() > 255 ? 2 : 1;
  auto put = [&](size_t at, uint64_t value) {
    for (int i = 7; i >= 0; --i, value >>= 8) trailer[at + static_cast<size_t>(i)] = static_cast<char>(value & 0xFF);
  };
  put(8, objects.size());
  put(16, objects.size() - 1);
  put(24, table);
  return bytes + trailer;
}

std::string reference(size_t index, size_t width) {
  return width == 2 ? std::string{static_cast<char>(index >> 8), static_cast<char>(index & 0xFF)}
                    : std::string(1, static_cast<char>(index));
}

// Object 0 is `true`; each next one is an array holding the previous one
// twice, so the list reads as 2^levels values from a few bytes each.
std::string sharedReferences(size_t levels) {
  std::vector<std::string> objects{"\x09"};
  for (size_t i = 1; i <= levels; ++i) objects.push_back("\xA2" + reference(i - 1, 1) + reference(i - 1, 1));
  return binaryPlist(objects);
}

// Arrays each holding only the previous one.
std::string nestedBinary(size_t levels) {
  const size_t width = levels + 1 > 255 ? 2 : 1;
  std::vector<std::string> objects{"\x09"};
  for (size_t i = 1; i <= levels; ++i) objects.push_back("\xA1" + reference(i - 1, width));
  return binaryPlist(objects);
}

std::string nestedXml(size_t levels) {
  std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">";
  for (size_t i = 0; i < levels; ++i) text += "<array>";
  text += "<true/>";
  for (size_t i = 0; i < levels; ++i) text += "</array>";
  return text + "</plist>";
}

size_t depthOf(const PlistValue& value) {
  size_t depth = 1;
  for (const PlistValue* at = &value; at->arrayValue() && !at->arrayValue()->empty(); at = &at->arrayValue()->front()) {
    ++depth;
  }
  return depth;
}

}  // namespace

TEST(PlistValue, SharedReferencesAreCountedEachTimeAndBounded) {
  // 2^10 values: read, every reference expanded.
  auto small = PlistValue::fromBytes(sharedReferences(10));
  ASSERT_TRUE(small);
  EXPECT_EQ(depthOf(*small), 11u);
  ASSERT_TRUE(small->arrayValue());
  EXPECT_EQ(small->arrayValue()->size(), 2u);
  // 162 bytes that would read as 2^30 values: refused at once instead of
  // taking minutes and gigabytes. (The bound only catches a hang.)
  const std::string hostile = sharedReferences(30);
  EXPECT_LT(hostile.size(), 200u);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(PlistValue::fromBytes(hostile));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST(PlistValue, DeepNestingIsRefusedInBothFormats) {
  auto shallow = PlistValue::fromBytes(nestedXml(200));
  ASSERT_TRUE(shallow);
  EXPECT_EQ(depthOf(*shallow), 201u);
  ASSERT_TRUE(PlistValue::fromBytes(nestedBinary(200)));
  // Deep enough to end the process when the parser frees what it built.
  EXPECT_FALSE(PlistValue::fromBytes(nestedXml(200000)));
  EXPECT_FALSE(PlistValue::fromBytes(nestedBinary(60000)));
  EXPECT_FALSE(PlistValue::fromBytes(nestedXml(300)));
}

TEST(PlistShape, MeasuresWhatTheParserWouldBuild) {
  const PlistShape::Limits limits{100, 10};
  struct Case {
    const char* name;
    std::string bytes;
    bool fits;
  };
  const std::string cycle = binaryPlist({"\xA1\x01", "\xA1\x00"});
  const std::string outOfRange = binaryPlist({"\xA1\x05"});
  const std::string dictionary = binaryPlist({"\x51k", "\x09", std::string("\xD1\x00\x01", 3)});
  std::string truncated = sharedReferences(3);
  truncated.erase(10, 4);
  const Case cases[] = {
      {"xml within", nestedXml(5), true},
      {"xml too deep", nestedXml(10), false},
      {"xml white space is no value", "<plist><array>" + std::string(200 * 7, ' ') + "</array></plist>", true},
      {"xml elements counted", [] {
         std::string t = "<plist><array>";
         for (int i = 0; i < 200; ++i) t += "<true/>";
         return t + "</array></plist>";
       }(), false},
      {"comments and sections do not count", "<plist><!-- <array><array><array><array><array><array><array><array>"
                                             "<array><array><array> --><string><![CDATA[<a><a><a><a><a><a><a><a><a>"
                                             "<a><a>]]></string></plist>", true},
      {"open comment", "<plist><!-- <array>", false},
      {"binary within", sharedReferences(5), true},
      {"binary shared beyond", sharedReferences(7), false},
      {"binary too deep", nestedBinary(10), false},
      {"binary dictionary", dictionary, true},
      {"binary cycle", cycle, false},
      {"binary reference out of range", outOfRange, false},
      {"binary truncated", truncated, false},
      {"binary key with a NUL", binaryPlist({std::string("\x53k\0y", 4), "\x09", std::string("\xD1\x00\x01", 3)}), false},
      {"binary text value with a NUL", binaryPlist({std::string("\x53k\0y", 4), "\x51k", std::string("\xD1\x01\x00", 3)}), true},
      {"binary UTF-16 key with a NUL", binaryPlist({std::string("\x61\0\0", 3), "\x09", std::string("\xD1\x00\x01", 3)}), false},
      {"xml with a NUL", std::string("<plist><string>a\0b</string></plist>", 35), false},
      {"binary other version", "bplist15" + sharedReferences(2).substr(8), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(PlistShape::fits(c.bytes, limits), c.fits);
  }
}
