/*
 * Packs a path into a zip archive with libarchive. create gathers pairs of on-disk path and entry
 * name: the source itself first when keepParent is set, then its sorted recursive listing.
 * addEntry writes each pair's header and, for a regular file, its data. Output goes to archivePath
 * plus ".partial-<pid>", which is renamed over archivePath only after every entry and the
 * archive's close have succeeded, and is removed on any failure.
 */
#include "tools/ditto/ZipCreator.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <system_error>
#include <vector>

#include "tools/ditto/ArchiveHandles.h"

namespace tools {
namespace {

namespace fs = std::filesystem;

using Entry = std::unique_ptr<archive_entry, decltype(&archive_entry_free)>;

// lstat describes a symlink itself rather than its target. Only the 0777 permission bits and the
// modification time are carried into the entry.
std::optional<std::string> addEntry(archive* writer, const fs::path& onDisk, const std::string& name) {
  struct stat info;
  if (::lstat(onDisk.c_str(), &info) != 0) return "cannot read \"" + onDisk.string() + "\"";
  Entry entry(archive_entry_new(), &archive_entry_free);
  archive_entry_copy_pathname(entry.get(), name.c_str());
  archive_entry_set_perm(entry.get(), info.st_mode & 0777);
  archive_entry_set_mtime(entry.get(), info.st_mtim.tv_sec, info.st_mtim.tv_nsec);
  int fd = -1;
  if (S_ISDIR(info.st_mode)) {
    archive_entry_set_filetype(entry.get(), AE_IFDIR);
  } else if (S_ISLNK(info.st_mode)) {
    std::error_code error;
    fs::path target = fs::read_symlink(onDisk, error);
    if (error) return "cannot read symlink \"" + onDisk.string() + "\"";
    archive_entry_set_filetype(entry.get(), AE_IFLNK);
    archive_entry_copy_symlink(entry.get(), target.c_str());
  } else if (S_ISREG(info.st_mode)) {
    // O_NOFOLLOW makes the open fail if the file was replaced by a symlink after the lstat.
    fd = ::open(onDisk.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return "cannot read \"" + onDisk.string() + "\"";
    archive_entry_set_filetype(entry.get(), AE_IFREG);
    archive_entry_set_size(entry.get(), info.st_size);
  } else {
    return "cannot pack \"" + onDisk.string() + "\": not a file, folder or symlink";
  }
  std::optional<std::string> failure;
  if (archive_write_header(writer, entry.get()) != ARCHIVE_OK) {
    failure = "cannot pack \"" + name + "\": " + archiveMessage(writer, "refused");
  }
  if (fd >= 0) {
    std::vector<char> buffer(256 * 1024);
    la_int64_t written = 0;
    // Data is written only after a successful header. A read error or end of file ends the loop.
    while (!failure) {
      ssize_t got = ::read(fd, buffer.data(), buffer.size());
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) failure = "cannot read \"" + onDisk.string() + "\"";
      if (got <= 0) break;
      if (archive_write_data(writer, buffer.data(), static_cast<size_t>(got)) != got) {
        failure = "cannot pack \"" + name + "\": " + archiveMessage(writer, "write failed");
      }
      written += got;
    }
    ::close(fd);
    // The header declared the size lstat gave, so a file that grew or shrank while it was read is
    // refused rather than packed under a mismatched size.
    if (!failure && written != info.st_size) failure = "\"" + onDisk.string() + "\" changed while packing";
  }
  return failure;
}

}  // namespace

CreateResult ZipCreator::create(const fs::path& source, const fs::path& archivePath, bool keepParent) {
  std::error_code error;
  fs::file_status status = fs::symlink_status(source, error);
  if (error || !fs::exists(status)) return {false, "cannot read \"" + source.string() + "\""};

  // Entry names: the source's own name as the parent folder when asked, and
  // every path below it relative to the source, sorted for a stable archive.
  fs::path base = source.lexically_normal();
  // A trailing slash leaves an empty filename, so "out/docs/" becomes base "out/docs", with the
  // name "docs".
  if (base.filename().empty()) base = base.parent_path();
  std::string parent = keepParent ? base.filename().string() : std::string();
  std::vector<std::pair<fs::path, std::string>> entries;
  if (!parent.empty()) entries.emplace_back(base, parent);
  if (fs::is_directory(status)) {
    std::vector<fs::path> below;
    // With the default options the iterator does not descend into symlinked folders, so those are
    // packed as symlinks. Any listing error ends the loop with error set.
    for (auto it = fs::recursive_directory_iterator(base, error); !error && it != fs::recursive_directory_iterator();
         it.increment(error)) {
      below.push_back(it->path());
    }
    if (error) return {false, "cannot list \"" + source.string() + "\": " + error.message()};
    // Paths compare component by component, so each folder sorts before everything inside it and
    // is written first.
    std::sort(below.begin(), below.end());
    for (const auto& path : below) {
      std::string relative = path.lexically_relative(base).string();
      entries.emplace_back(path, parent.empty() ? relative : parent + "/" + relative);
    }
  } else if (parent.empty()) {
    entries.emplace_back(base, base.filename().string());
  }

  fs::path temporary = archivePath;
  // The pid keeps concurrent processes that pack to the same target from sharing a temporary file.
  temporary += ".partial-" + std::to_string(::getpid());
  WriteArchive writer(archive_write_new(), &archive_write_free);
  archive_write_set_format_zip(writer.get());
  if (archive_write_open_filename(writer.get(), temporary.c_str()) != ARCHIVE_OK) {
    return {false, "cannot write \"" + archivePath.string() + "\": " + archiveMessage(writer.get(), "open failed")};
  }
  std::optional<std::string> failure;
  for (const auto& [onDisk, name] : entries) {
    failure = addEntry(writer.get(), onDisk, name);
    if (failure) break;
  }
  if (!failure && archive_write_close(writer.get()) != ARCHIVE_OK) {
    failure = "cannot write \"" + archivePath.string() + "\": " + archiveMessage(writer.get(), "close failed");
  }
  // Freeing the writer closes the temporary file before it is renamed or removed.
  writer.reset();
  if (!failure) {
    fs::rename(temporary, archivePath, error);
    if (error) failure = "cannot write \"" + archivePath.string() + "\": " + error.message();
  }
  if (failure) {
    fs::remove(temporary, error);
    return {false, *failure};
  }
  return {true, {}};
}

}  // namespace tools
