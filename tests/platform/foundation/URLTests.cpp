/*
 * Tests parsing text into an absolute URL with its scheme, host, decoded path and last component.
 * Text that is not an absolute URL gives none. It also covers the query, fragment and port
 * accessors, equality by text, and file URLs built from paths and extended by appending
 * components.
 */
#include <gtest/gtest.h>

#include "platform/foundation/URL.h"

using platform::URL;

namespace {

// Expected parts of one parsed URL; last is the expected lastPathComponent.
struct Parsed {
  const char* text;
  const char* scheme;
  const char* host;
  const char* path;
  const char* last;
};

TEST(URL, ParsesAbsoluteURLsAndDecodesPathAndLastComponent) {
  // Trailing slashes are dropped from the path, but "/" keeps "/" as both path and last component.
  // A missing path gives empty strings, %2F decodes into a slash that is kept inside the last
  // component, dot segments are not resolved, scheme and host keep their case, the port is kept
  // out of the host, and an IPv6 host loses its brackets.
  const Parsed cases[] = {
      {"https://example.com/sounds/rain.mp3", "https", "example.com", "/sounds/rain.mp3", "rain.mp3"},
      {"https://example.com/a/b%20c.wav?x=1#frag", "https", "example.com", "/a/b c.wav", "b c.wav"},
      {"https://example.com/dir/", "https", "example.com", "/dir", "dir"},
      {"https://example.com/dir//", "https", "example.com", "/dir", "dir"},
      {"https://example.com/", "https", "example.com", "/", "/"},
      {"https://example.com", "https", "example.com", "", ""},
      {"https://example.com?q=1", "https", "example.com", "", ""},
      {"https://example.com/x/%2e%2e", "https", "example.com", "/x/..", ".."},
      {"https://example.com/x/a%2Fb", "https", "example.com", "/x/a/b", "a/b"},
      {"https://example.com/x/%2F", "https", "example.com", "/x//", "/"},
      {"https://example.com/a/../b", "https", "example.com", "/a/../b", "b"},
      {"HTTPS://Example.com/y", "HTTPS", "Example.com", "/y", "y"},
      {"http://127.0.0.1:8080/f", "http", "127.0.0.1", "/f", "f"},
      {"https://[::1]:443/v6", "https", "::1", "/v6", "v6"},
      {"file:///tmp/a%20b/c", "file", "", "/tmp/a b/c", "c"},
      {"https://example.com/caf\xc3\xa9.wav", "https", "example.com", "/caf\xc3\xa9.wav", "caf\xc3\xa9.wav"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // fromString returns an optional, and every case here must yield a value.
    auto url = URL::fromString(c.text);
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(url->scheme(), c.scheme);
    EXPECT_EQ(url->host(), c.host);
    EXPECT_EQ(url->path(), c.path);
    EXPECT_EQ(url->lastPathComponent(), c.last);
  }
}

TEST(URL, TextThatIsNoAbsoluteURLGivesNone) {
  // Rejected text includes a scheme missing "//" or starting with a digit, an empty host, space or
  // tab, bytes that are no valid UTF-8 (also in the host), bad percent escapes, and a port above
  // 65535.
  const char* cases[] = {
      "",
      "rain.mp3",
      "/abs/path",
      "sounds/rain.mp3",
      "https:example.com/x",
      "http:/x",
      "://example.com",
      "1http://example.com/",
      "https://",
      "https://exa mple.com/",
      "https://example.com/a b",
      "https://example.com/a\tb",
      "https://example.com/\xff",
      "https://example.com/\xc3",
      "https://ex\xc3\xa9.com/",
      "https://example.com/%zz",
      "https://example.com/%4",
      "https://example.com:99999/",
      "not a url at all",
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(URL::fromString(text).has_value());
  }
  // The explicit length of 11 lets the embedded NUL reach the parser, which must refuse it.
  EXPECT_FALSE(URL::fromString(std::string_view("https://a/\0b", 11)).has_value());
}

TEST(URL, KeepsTextQueryFragmentAndPort) {
  auto url = URL::fromString("https://h.test:8443/p/q.json?a=1&b=%20#top");
  ASSERT_TRUE(url);
  // absoluteString gives back the text unchanged, and query() keeps its %20 undecoded, unlike
  // path().
  EXPECT_EQ(url->absoluteString(), "https://h.test:8443/p/q.json?a=1&b=%20#top");
  EXPECT_EQ(url->query(), "a=1&b=%20");
  EXPECT_EQ(url->fragment(), "top");
  EXPECT_EQ(url->port(), 8443);
  auto plain = URL::fromString("https://h.test/p");
  ASSERT_TRUE(plain);
  // Absent parts come back as nullopt, not as empty strings.
  EXPECT_FALSE(plain->query().has_value());
  EXPECT_FALSE(plain->fragment().has_value());
  EXPECT_FALSE(plain->port().has_value());
  EXPECT_FALSE(plain->isFileURL());
}

TEST(URL, EqualityComparesTheText) {
  EXPECT_EQ(*URL::fromString("https://a/b"), *URL::fromString("https://a/b"));
  // Equality compares the text, so a trailing slash or a different scheme case makes URLs unequal
  // even though they parse alike.
  EXPECT_FALSE(*URL::fromString("https://a/b") == *URL::fromString("https://a/b/"));
  EXPECT_FALSE(*URL::fromString("https://a/b") == *URL::fromString("HTTPS://a/b"));
}

TEST(URL, FileURLsRoundTripPathsAndAppendComponents) {
  // true marks a folder: its text ends with a slash, its path does not, and the space is written
  // as %20.
  auto folder = URL::fileURLWithPath("/tmp/my caches", true);
  EXPECT_TRUE(folder.isFileURL());
  EXPECT_EQ(folder.absoluteString(), "file:///tmp/my%20caches/");
  EXPECT_EQ(folder.path(), "/tmp/my caches");
  auto file = folder.appendingPathComponent("sounds").appendingPathComponent("a#b?.wav");
  // The '#' and '?' in a component are written as %23 and %3F so they are not read as fragment or
  // query, and path() returns them decoded.
  EXPECT_EQ(file.absoluteString(), "file:///tmp/my%20caches/sounds/a%23b%3F.wav");
  EXPECT_EQ(file.path(), "/tmp/my caches/sounds/a#b?.wav");
  EXPECT_EQ(file.lastPathComponent(), "a#b?.wav");

  // A byte that is not valid UTF-8 and a literal '%' must survive the round trip from path to text
  // to reparsed path unchanged.
  auto odd = URL::fileURLWithPath("/tmp/\xff%name");
  EXPECT_EQ(odd.path(), "/tmp/\xff%name");
  auto reparsed = URL::fromString(odd.absoluteString());
  ASSERT_TRUE(reparsed);
  EXPECT_EQ(reparsed->path(), "/tmp/\xff%name");

  auto relative = URL::fileURLWithPath("rel/x");
  // A relative path is made absolute, so path() starts with '/'; only its last component is
  // checked.
  EXPECT_EQ(relative.path().front(), '/');
  EXPECT_EQ(relative.lastPathComponent(), "x");
}

TEST(URL, AppendingKeepsQueryAndHandlesEmptyPath) {
  auto url = URL::fromString("https://h/base?x=1");
  ASSERT_TRUE(url);
  // The new component goes before the query, which is kept.
  EXPECT_EQ(url->appendingPathComponent("n").absoluteString(), "https://h/base/n?x=1");
  auto bare = URL::fromString("https://h");
  ASSERT_TRUE(bare);
  auto appended = bare->appendingPathComponent("n");
  // An empty path gains a leading slash, so the result still parses.
  EXPECT_EQ(appended.absoluteString(), "https://h/n");
  EXPECT_EQ(appended.lastPathComponent(), "n");
  EXPECT_TRUE(URL::fromString(appended.absoluteString()).has_value());
}

}  // namespace
