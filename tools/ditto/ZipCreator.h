#pragma once

// Packs a folder (or a single file or symlink) into a zip archive, keeping
// permission bits, modification times and symlinks (stored as links, never
// followed). The archive is written to a temporary file beside the target and
// renamed into place, so a failure leaves no partial archive.
//
// With keepParent the entries are named "<name of source>/..."; without it
// they are named relative to the source folder.
//
// Threads: any thread; calls share no state.

#include <filesystem>
#include <optional>
#include <string>

namespace tools {

struct CreateResult {
  bool ok = false;
  std::string error;  // empty on success
};

class ZipCreator {
 public:
  static CreateResult create(const std::filesystem::path& source, const std::filesystem::path& archive,
                             bool keepParent);
};

}  // namespace tools
