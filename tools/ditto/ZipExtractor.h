#pragma once

// Unpacks a zip archive into a destination folder, keeping each entry's
// modification time and symlinks, and its permission bits normalised: no
// write for group or others and no set-user-id, set-group-id or sticky bit
// (what the archive says beyond that is the sender's word, not the
// signature's); execute bits are kept, and folders stay open to their owner
// so the tree can be moved and removed again.
//
// Promises:
// - Every entry is checked before anything is written: an absolute path, a
//   ".." component, an entry that is not a file, folder or symlink, a path
//   deeper than the limit, a path that would pass through (or be written
//   over) a symlink already on disk or made by an earlier entry, more entries
//   (or distinct paths, folders included) than the limit, or more declared
//   bytes than the limit refuses the whole archive, and nothing is written.
// - Writing opens each folder without following links and writes relative
//   to it, so nothing is ever written outside the destination, whatever
//   changed on disk since the check. The bytes written are counted as well,
//   whatever the headers said.
// - A corrupt archive (unreadable headers, bad data, bad CRC), or one that
//   passes a limit while it is written, fails; whatever this call had created
//   under the destination is removed again, so a failure leaves the
//   destination as it was (a destination the call made itself is removed).
//
// Threads: any thread; calls share no state.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/ditto/UnpackLimits.h"

namespace tools {

struct ExtractResult {
  bool ok = false;
  std::string error;  // empty on success
};

class ZipExtractor {
 public:
  static ExtractResult extract(const std::filesystem::path& archive, const std::filesystem::path& destination,
                               const UnpackLimits& limits = {});

  // The components of an entry path with "." and empty components dropped;
  // none for an absolute path or one holding "..".
  static std::optional<std::vector<std::string>> entryComponents(std::string_view entryPath);

  // The mode an unpacked file or folder gets for the mode its entry carries.
  static unsigned normalisedMode(unsigned entryMode, bool folder);
};

}  // namespace tools
