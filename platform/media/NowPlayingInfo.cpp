/*
 * Typed lookups in a now-playing dictionary. Each lookup answers the value under key only when it
 * is held as the requested type, so a number stored where text is expected reads as absent and is
 * not converted.
 */
#include "platform/media/NowPlayingInfo.h"

namespace platform {

std::optional<std::string> nowPlayingString(const NowPlayingInfo& info, const std::string& key) {
  auto it = info.find(key);
  if (it == info.end()) return std::nullopt;
  if (auto* text = std::get_if<std::string>(&it->second)) return *text;
  return std::nullopt;
}

std::optional<double> nowPlayingNumber(const NowPlayingInfo& info, const std::string& key) {
  auto it = info.find(key);
  if (it == info.end()) return std::nullopt;
  if (auto* number = std::get_if<double>(&it->second)) return *number;
  return std::nullopt;
}

}  // namespace platform
