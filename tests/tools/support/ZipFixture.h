#pragma once

// Writes zip archives with any entry names, types and modes, including ones a
// well-behaved packer would never make ("../x", absolute paths, a file behind
// a symlink entry), for tests of unpacking.

#include <filesystem>
#include <string>
#include <vector>

namespace tools_test {

struct ZipEntry {
  enum class Kind { File, Folder, Symlink };
  std::string name;
  Kind kind = Kind::File;
  std::string data;  // file bytes, or the symlink's target
  unsigned mode = 0644;
};

ZipEntry fileEntry(std::string name, std::string data, unsigned mode = 0644);
ZipEntry folderEntry(std::string name, unsigned mode = 0755);
ZipEntry symlinkEntry(std::string name, std::string target);

// Stored (uncompressed) when `store` is true, so a test can find and change
// an entry's bytes in the archive.
void writeZip(const std::filesystem::path& path, const std::vector<ZipEntry>& entries, bool store = false);

}  // namespace tools_test
