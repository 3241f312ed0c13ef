#pragma once

// The name a remote sound's copy takes in the cache folder: the URL's last
// path component (percent-decoded, without a trailing "/", the query or the
// fragment). Host, folders, query and fragment play no part, so URLs whose
// last components are equal share one copy.
//
// A component that is empty, "." or "..", or that holds a decoded "/" or NUL,
// names no file directly inside the cache folder: such a URL has no cache
// name, and no copy.
//
// Threads: any.

#include <optional>
#include <string>

#include "platform/foundation/URL.h"

class TolvarinSoundCacheName {
 public:
  // The cache name of a remote sound URL, or none.
  static std::optional<std::string> forURL(const platform::URL& remote);
};
