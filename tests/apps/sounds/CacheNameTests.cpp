// The name a remote sound's cached copy takes, on its own.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "apps/mobile/modules/tolvarin-playback/ios/TolvarinSoundCacheName.h"

namespace {

// Each URL's last path component, percent-decoded once, names the cached copy. A component that is
// empty, or that decodes to ".", "..", a slash, or a NUL, gives no name.
TEST(SoundCacheName, TheLastPathComponentDecodedNamesTheCopy) {
  // The %2541 case decodes to %41, which shows decoding happens only once; query, fragment and
  // trailing slash are ignored.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"https://cdn.tolvarin.invalid/sounds/rain.wav", "rain.wav"},
      {"https://other.invalid:8443/x/y/rain.wav?v=2#intro", "rain.wav"},
      {"http://127.0.0.1:1/a/b/rain.wav/", "rain.wav"},
      {"https://cdn.tolvarin.invalid/s/%C3%A9t%C3%A9%20d%27orage.mp3", "\xC3\xA9t\xC3\xA9 d'orage.mp3"},
      {"https://cdn.tolvarin.invalid/s/%2541.wav", "%41.wav"},
      {"https://cdn.tolvarin.invalid/s/..wav", "..wav"},
      {"file:///tmp/sounds/bell.ogg", "bell.ogg"},
      {"https://cdn.tolvarin.invalid", std::nullopt},
      {"https://cdn.tolvarin.invalid/", std::nullopt},
      {"https://cdn.tolvarin.invalid/a/.", std::nullopt},
      {"https://cdn.tolvarin.invalid/a/..", std::nullopt},
      {"https://cdn.tolvarin.invalid/a/%2E%2e/", std::nullopt},
      {"https://cdn.tolvarin.invalid/a/%2F", std::nullopt},
      {"https://cdn.tolvarin.invalid/a/x%2F..%2F..%2Fescape.wav", std::nullopt},
      {"https://cdn.tolvarin.invalid/a/..%00", std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    // Every case must parse as a URL, so a nullopt answer comes from forURL itself, not from
    // parsing.
    const auto url = platform::URL::fromString(text);
    ASSERT_TRUE(url.has_value()) << text;
    EXPECT_EQ(TolvarinSoundCacheName::forURL(*url), expected) << text;
  }
}

}  // namespace
