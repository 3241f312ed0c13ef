#pragma once

// SHA-256 of many files at once, spread over several threads: a large file
// is memory-mapped and hashed with OpenSSL EVP in one pass, a small one read
// into a buffer first. A file is opened
// without following a symlink, and must still be a regular file.
//
// Threads: any thread; hashAll blocks until every file is done.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tools {

class FileHasher {
 public:
  // Lower-case hex digests, in the order of `paths`; none for a file that
  // cannot be read.
  static std::vector<std::optional<std::string>> hashAll(const std::vector<std::filesystem::path>& paths);

  static std::optional<std::string> hashFile(const std::filesystem::path& path);
  static std::string hashBytes(const void* data, size_t size);
};

}  // namespace tools
