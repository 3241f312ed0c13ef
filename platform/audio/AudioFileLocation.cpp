/*
 * Turns a file URL into a local absolute path, refusing other schemes and remote hosts.
 */
#include "platform/audio/AudioFileLocation.h"

namespace platform {

std::optional<std::string> AudioFileLocation::localPath(const URL& url) {
  if (!url.isFileURL()) return std::nullopt;
  if (!url.host().empty() && url.host() != "localhost") return std::nullopt;
  std::string path = url.path();
  // A relative path, or one holding a NUL byte that would cut the C string short, answers none.
  if (path.empty() || path[0] != '/' || path.find('\0') != std::string::npos) return std::nullopt;
  return path;
}

}  // namespace platform
