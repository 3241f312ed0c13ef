/*
 * Writes zip archives through libarchive, taking entries exactly as the ZipEntry values describe
 * them. The three helpers only fill in a ZipEntry. writeZip adds the entries in order and sets
 * each entry's type, mode and size from its Kind, so names such as "../x" go into the archive
 * unchanged.
 */
#include "tests/tools/support/ZipFixture.h"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

namespace tools_test {

ZipEntry fileEntry(std::string name, std::string data, unsigned mode) {
  return {std::move(name), ZipEntry::Kind::File, std::move(data), mode};
}

ZipEntry folderEntry(std::string name, unsigned mode) { return {std::move(name), ZipEntry::Kind::Folder, {}, mode}; }

ZipEntry symlinkEntry(std::string name, std::string target) {
  // Symlink entries always get mode 0755, and their data field holds the link target.
  return {std::move(name), ZipEntry::Kind::Symlink, std::move(target), 0755};
}

void writeZip(const std::filesystem::path& path, const std::vector<ZipEntry>& entries, bool store) {
  archive* writer = archive_write_new();
  archive_write_set_format_zip(writer);
  // With store set, the bytes go into the archive unchanged, so a test can find them there.
  if (store) archive_write_set_options(writer, "zip:compression=store");
  // A fatal gtest assertion inside a void helper only returns from writeZip, so the caller keeps
  // running unless it checks for a failure.
  ASSERT_EQ(archive_write_open_filename(writer, path.c_str()), ARCHIVE_OK);
  for (const auto& item : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_copy_pathname(entry, item.name.c_str());
    archive_entry_set_perm(entry, item.mode);
    switch (item.kind) {
      case ZipEntry::Kind::File:
        archive_entry_set_filetype(entry, AE_IFREG);
        // The header records the file's size before its data is written, and it has to match the
        // bytes that archive_write_data sends next.
        archive_entry_set_size(entry, static_cast<la_int64_t>(item.data.size()));
        break;
      case ZipEntry::Kind::Folder:
        archive_entry_set_filetype(entry, AE_IFDIR);
        break;
      case ZipEntry::Kind::Symlink:
        archive_entry_set_filetype(entry, AE_IFLNK);
        archive_entry_copy_symlink(entry, item.data.c_str());
        break;
    }
    ASSERT_EQ(archive_write_header(writer, entry), ARCHIVE_OK) << item.name;
    // Folders, symlinks and empty files carry no data after their header.
    if (item.kind == ZipEntry::Kind::File && !item.data.empty()) {
      archive_write_data(writer, item.data.data(), item.data.size());
    }
    archive_entry_free(entry);
  }
  // Closing writes the end of the archive, and only then is the zip file complete.
  archive_write_close(writer);
  archive_write_free(writer);
}

}  // namespace tools_test
