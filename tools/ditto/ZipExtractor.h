#pragma once

// Unpacks a zip archive into a destination folder, keeping each entry's
// permission bits (rwx for user, group and others), modification time and
// symlinks.
//
// Promises:
// - Every entry path is checked before anything is written: an absolute path,
//   a ".." component, an entry that is not a file, folder or symlink, or a path
//   that would pass through a symlink (one already on disk or one made by an
//   earlier entry) refuses the whole archive, and nothing is written.
// - A corrupt archive (unreadable headers, bad data, bad CRC) fails; whatever
//   this call had created under the destination is removed again, so a failure
//   leaves the destination as it was.
// - Nothing is ever written outside the destination.
//
// Threads: any thread; calls share no state.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tools {

struct ExtractResult {
  bool ok = false;
  std::string error;  // empty on success
};

class ZipExtractor {
 public:
  static ExtractResult extract(const std::filesystem::path& archive, const std::filesystem::path& destination);

  // The components of an entry path with "." and empty components dropped;
  // none for an absolute path or one holding "..".
  static std::optional<std::vector<std::string>> entryComponents(std::string_view entryPath);
};

}  // namespace tools
