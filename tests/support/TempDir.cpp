/*
 * Makes a unique folder with mkdtemp at construction and removes it with everything below it at
 * destruction; writeFile and readFile are small helpers that swallow errors.
 */
#include "tests/support/TempDir.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>

namespace testing_support {

TempDir::TempDir() {
  auto base = std::filesystem::temp_directory_path() / "tolvarin-test-XXXXXX";
  std::string pattern = base.string();
  // mkdtemp fills the XXXXXX in place; on failure path_ stays empty and the object holds no
  // folder.
  if (char* made = ::mkdtemp(pattern.data())) path_ = made;
}

TempDir::~TempDir() {
  std::error_code ec;
  // Make everything writable first, so tests may leave read-only folders.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    // Symlinks are skipped so that changing permissions never reaches a target outside the folder.
    if (!it->is_symlink()) std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                                        std::filesystem::perm_options::add, ec);
  }
  // The root is made writable too, so remove_all can delete its direct entries.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
  // Every step takes an error_code, so the destructor never throws, even with an empty path_.
  std::filesystem::remove_all(path_, ec);
}

void writeFile(const std::filesystem::path& path, const std::string& bytes) {
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  // A failed folder creation only shows up as a stream that fails to open; the write is then a
  // silent no-op.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  // An unopened stream has no buffer to copy, so the result is an empty string.
  out << in.rdbuf();
  return out.str();
}

}  // namespace testing_support
