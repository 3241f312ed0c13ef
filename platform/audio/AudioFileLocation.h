#pragma once

// The local path of a file URL ("file:///a/b%20c.wav", "file://localhost/x").
// Another scheme, a remote host, or an empty path answers none.

#include <optional>
#include <string>

#include "platform/foundation/URL.h"

namespace platform {

class AudioFileLocation {
 public:
  // Any thread.
  static std::optional<std::string> localPath(const URL& url);
};

}  // namespace platform
