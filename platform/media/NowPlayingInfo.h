#pragma once

// What the system's now-playing display shows: a dictionary of typed values
// under the key constants below. It is always handed over whole.

#include <map>
#include <optional>
#include <string>
#include <variant>

namespace platform {

using NowPlayingValue = std::variant<std::string, double>;
using NowPlayingInfo = std::map<std::string, NowPlayingValue>;

inline constexpr char MediaItemPropertyTitle[] = "title";
inline constexpr char MediaItemPropertyArtist[] = "artist";
inline constexpr char MediaItemPropertyPlaybackDuration[] = "playbackDuration";
inline constexpr char NowPlayingInfoPropertyElapsedPlaybackTime[] = "elapsedPlaybackTime";
inline constexpr char NowPlayingInfoPropertyPlaybackRate[] = "playbackRate";

// The text under key, when the value there is text.
std::optional<std::string> nowPlayingString(const NowPlayingInfo& info, const std::string& key);
// The number under key, when the value there is a number.
std::optional<double> nowPlayingNumber(const NowPlayingInfo& info, const std::string& key);

}  // namespace platform
