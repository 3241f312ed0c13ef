#include "apps/mobile/modules/tolvarin-playback/ios/TolvarinSoundCacheName.h"

std::optional<std::string> TolvarinSoundCacheName::forURL(const platform::URL& remote) {
  std::string name = remote.lastPathComponent();
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  // A decoded "/" would leave the folder; a NUL would cut the path short
  // where the file system reads it.
  if (name.find('/') != std::string::npos || name.find('\0') != std::string::npos) return std::nullopt;
  return name;
}
