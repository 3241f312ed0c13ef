#pragma once

// SHA-256 of many files at once, spread over several threads, each file read
// through a 64 KiB buffer of its worker (in the cache between the copy and
// the hashing; faster here than mapping, see platform::Sha256::hashFile).
// A file must be a regular file.
//
// hashAllIn opens every file relative to an open handle of the folder it was
// listed under, refusing any symlink on the way (not only the last part), so
// the files hashed are the ones the walk saw, and the kernel looks up only
// the part below that folder. hashAll opens the paths as given, refusing a
// symlink as the last part.
//
// Threads: any thread; each call blocks until every file is done.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tools {

class FileHasher {
 public:
  // Lower-case hex digests, in the order of `relativePaths` (below `root`);
  // none for a file that cannot be read. All none when `root` is no folder.
  static std::vector<std::optional<std::string>> hashAllIn(const std::filesystem::path& root,
                                                           const std::vector<std::string>& relativePaths);
  static std::vector<std::optional<std::string>> hashAll(const std::vector<std::filesystem::path>& paths);

  static std::optional<std::string> hashFile(const std::filesystem::path& path);
  static std::string hashBytes(const void* data, size_t size);
};

}  // namespace tools
