// The update manifest on its own: what a body offers (build, archive URL,
// digest text) and what it refuses, without a server or an updater.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "apps/mobile/ios/Tolvarin/TolvarinUpdateManifest.h"

namespace {

// The archive URL shared by the cases that need a usable one, so that only the build or the digest
// varies between them.
constexpr const char* kURL = "https://updates.tolvarin.invalid/mac/Tolvarin.zip";

// Builds the body by plain concatenation. The build goes in raw, so a case can pass any JSON
// value: a quoted "43", 43.5, null or an array. The URL and digest are only wrapped in quotes and
// not escaped, so they must hold no quote or backslash.
std::string manifest(const std::string& build, const std::string& url, const std::string& sha256) {
  return "{\"build\": " + build + ", \"url\": \"" + url + "\", \"sha256\": \"" + sha256 + "\"}";
}

// Refusal covers bodies that are not JSON, not an object, lack "build", or give it a non-number, a
// fraction, or a value outside int64. 9223372036854775808 is INT64_MAX + 1, and
// 9.223372036854775808e18 is the same value in exponent form, so the range test applies to the
// number's value and not just its digits.
TEST(UpdateManifest, BodiesWithoutAUsableBuildAreRefused) {
  const std::string refused[] = {
      "",
      "not json",
      "[{\"build\": 43}]",
      "43",
      "{}",
      "{\"build\": 43",
      "{\"url\": \"https://a.invalid/x.zip\", \"sha256\": \"ab\"}",
      manifest("\"43\"", kURL, "ab"),
      manifest("43.5", kURL, "ab"),
      manifest("true", kURL, "ab"),
      manifest("null", kURL, "ab"),
      manifest("[43]", kURL, "ab"),
      manifest("{}", kURL, "ab"),
      manifest("9223372036854775808", kURL, "ab"),
      manifest("18446744073709551615", kURL, "ab"),
      manifest("9.223372036854775808e18", kURL, "ab"),
      manifest("1e300", kURL, "ab"),
  };
  // Streaming the body names the failing case.
  for (const auto& body : refused) EXPECT_FALSE(TolvarinUpdateManifest::parse(body).has_value()) << body;
}

// A whole value in any JSON spelling is a build: 43.0 and 4.3e1 both give 43.
// -9.223372036854775808e18 is exactly INT64_MIN and is kept, while its positive counterpart was
// refused above.
TEST(UpdateManifest, ABuildIsAnyWholeNumberWithinTheSigned64BitRange) {
  const std::pair<std::string, int64_t> cases[] = {
      {"43", 43},
      {"43.0", 43},
      {"4.3e1", 43},
      {"0", 0},
      {"-43", -43},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"-9.223372036854775808e18", INT64_MIN},
  };
  for (const auto& [build, value] : cases) {
    const auto parsed = TolvarinUpdateManifest::parse(manifest(build, kURL, "ab"));
    // ASSERT rather than EXPECT, since parsed-> on an empty optional would be undefined.
    ASSERT_TRUE(parsed.has_value()) << build;
    EXPECT_EQ(parsed->build(), value) << build;
  }
}

// The build is answered even when the rest is unusable: the updater compares
// it with the running build before it looks at the URL or the digest.
TEST(UpdateManifest, TheArchiveURLMustBeHttpsExactly) {
  // Only a scheme spelled exactly "https" in lower case is offered; relative, empty, non-string
  // and missing URLs give no archive URL but still a build.
  const std::pair<std::string, bool> cases[] = {
      {"{\"build\": 43, \"url\": \"https://updates.tolvarin.invalid/mac/Tolvarin.zip\"}", true},
      {"{\"build\": 43, \"url\": \"https://[::1]:8443/a.zip?x=1#y\"}", true},
      {"{\"build\": 43, \"url\": \"HTTPS://updates.tolvarin.invalid/a.zip\"}", false},
      {"{\"build\": 43, \"url\": \"http://updates.tolvarin.invalid/a.zip\"}", false},
      {"{\"build\": 43, \"url\": \"ftp://updates.tolvarin.invalid/a.zip\"}", false},
      {"{\"build\": 43, \"url\": \"/a.zip\"}", false},
      {"{\"build\": 43, \"url\": \"not a url at all\"}", false},
      {"{\"build\": 43, \"url\": \"\"}", false},
      {"{\"build\": 43, \"url\": 7}", false},
      {"{\"build\": 43, \"url\": null}", false},
      {"{\"build\": 43}", false},
  };
  for (const auto& [body, offered] : cases) {
    const auto parsed = TolvarinUpdateManifest::parse(body);
    ASSERT_TRUE(parsed.has_value()) << body;
    EXPECT_EQ(parsed->build(), 43) << body;
    EXPECT_EQ(parsed->archiveURL().has_value(), offered) << body;
    // None of these bodies has a "sha256" key, so the digest must be absent.
    EXPECT_FALSE(parsed->sha256().has_value()) << body;
  }
  // An accepted URL gives back exactly the text it was parsed from.
  const auto parsed = TolvarinUpdateManifest::parse(manifest("43", kURL, "ab"));
  ASSERT_TRUE(parsed && parsed->archiveURL());
  EXPECT_EQ(parsed->archiveURL()->absoluteString(), kURL);
}

TEST(UpdateManifest, TheDigestIsAnyStringKeptAsWritten) {
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"\"9F86D081884C7D659A2FEAA0C55AD015A3BF4F1B2B0B822CD15D6C15B0F00A08\"",
       "9F86D081884C7D659A2FEAA0C55AD015A3BF4F1B2B0B822CD15D6C15B0F00A08"},
      {"\"\"", ""},
      {"\"not hex \\u00e9\"", "not hex \xC3\xA9"},
      {"1", std::nullopt},
      {"[\"ab\"]", std::nullopt},
      {"null", std::nullopt},
  };
  for (const auto& [value, expected] : cases) {
    // The keys come in another order and with an unknown nested "extra" key, showing that order is
    // ignored and so are keys the parser does not read.
    const std::string body = "{\"sha256\": " + value + ", \"extra\": {\"a\": [1]}, \"url\": \"" + kURL +
                             "\", \"build\": 43}";
    const auto parsed = TolvarinUpdateManifest::parse(body);
    ASSERT_TRUE(parsed.has_value()) << body;
    EXPECT_EQ(parsed->sha256(), expected) << body;
    // A digest that is not usable leaves the URL usable.
    EXPECT_TRUE(parsed->archiveURL().has_value()) << body;
  }
}

}  // namespace
