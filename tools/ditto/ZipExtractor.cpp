#include "tools/ditto/ZipExtractor.h"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>

#include <memory>
#include <set>
#include <system_error>

#include "tools/ditto/ArchiveHandles.h"

namespace tools {
namespace {

namespace fs = std::filesystem;

ReadArchive openZip(const fs::path& path, std::string& error) {
  ReadArchive reader(archive_read_new(), &archive_read_free);
  archive_read_support_format_zip(reader.get());
  if (archive_read_open_filename(reader.get(), path.c_str(), 64 * 1024) != ARCHIVE_OK) {
    error = std::string("cannot open archive: ") + archiveMessage(reader.get(), "unknown error");
    return ReadArchive(nullptr, &archive_read_free);
  }
  return reader;
}

std::string entryPathOf(archive_entry* entry) {
  if (const char* utf8 = archive_entry_pathname_utf8(entry)) return utf8;
  if (const char* native = archive_entry_pathname(entry)) return native;
  return {};
}

std::string joined(const std::vector<std::string>& components, size_t count) {
  std::string path;
  for (size_t i = 0; i < count; ++i) {
    if (i) path += '/';
    path += components[i];
  }
  return path;
}

bool isSymlinkOnDisk(const fs::path& path) {
  struct stat info;
  return ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

bool existsOnDisk(const fs::path& path) {
  struct stat info;
  return ::lstat(path.c_str(), &info) == 0;
}

// Refuses a path whose folders (or the path itself) are a symlink on disk or
// one that an earlier entry of this archive makes.
std::optional<std::string> throughSymlink(const fs::path& root, const std::vector<std::string>& components,
                                          const std::set<std::string>& linkEntries) {
  for (size_t count = 1; count <= components.size(); ++count) {
    std::string prefix = joined(components, count);
    if (linkEntries.count(prefix) || isSymlinkOnDisk(root / prefix)) {
      return "entry \"" + joined(components, components.size()) + "\" would be written through the symlink \"" +
             prefix + "\"";
    }
  }
  return std::nullopt;
}

bool isSupportedType(mode_t type) { return type == AE_IFREG || type == AE_IFDIR || type == AE_IFLNK; }

// Reads every header without writing, so a refused archive changes nothing.
std::optional<std::string> validate(const fs::path& archivePath, const fs::path& root) {
  std::string error;
  ReadArchive reader = openZip(archivePath, error);
  if (!reader) return error;
  std::set<std::string> linkEntries;
  archive_entry* entry = nullptr;
  for (;;) {
    int status = archive_read_next_header(reader.get(), &entry);
    if (status == ARCHIVE_EOF) break;
    if (status != ARCHIVE_OK) {
      return std::string("corrupt archive: ") + archiveMessage(reader.get(), "unreadable header");
    }
    std::string name = entryPathOf(entry);
    auto components = ZipExtractor::entryComponents(name);
    if (!components) return "refusing entry \"" + name + "\": absolute path or \"..\"";
    if (archive_entry_hardlink(entry)) return "refusing entry \"" + name + "\": hard link";
    mode_t type = archive_entry_filetype(entry);
    if (!isSupportedType(type)) return "refusing entry \"" + name + "\": not a file, folder or symlink";
    if (components->empty()) {
      if (type != AE_IFDIR) return "refusing entry \"" + name + "\": no name";
      continue;
    }
    if (auto through = throughSymlink(root, *components, linkEntries)) return through;
    if (type == AE_IFLNK) {
      const char* target = archive_entry_symlink(entry);
      if (!target || !*target) return "refusing entry \"" + name + "\": symlink without a target";
      linkEntries.insert(joined(*components, components->size()));
    }
    if (archive_read_data_skip(reader.get()) != ARCHIVE_OK) {
      return std::string("corrupt archive: ") + archiveMessage(reader.get(), "unreadable data");
    }
  }
  return std::nullopt;
}

std::optional<std::string> copyData(archive* reader, archive* writer) {
  const void* block = nullptr;
  size_t size = 0;
  la_int64_t offset = 0;
  for (;;) {
    int status = archive_read_data_block(reader, &block, &size, &offset);
    if (status == ARCHIVE_EOF) return std::nullopt;
    // A bad CRC comes back as a warning: it is still corrupt data.
    if (status != ARCHIVE_OK) {
      return std::string("corrupt archive: ") + archiveMessage(reader, "bad data");
    }
    if (archive_write_data_block(writer, block, size, offset) < ARCHIVE_OK) {
      return std::string("cannot write: ") + archiveMessage(writer, "write failed");
    }
  }
}

class Extraction {
 public:
  explicit Extraction(fs::path root) : root_(std::move(root)) {}

  std::optional<std::string> run(const fs::path& archivePath) {
    std::string error;
    ReadArchive reader = openZip(archivePath, error);
    if (!reader) return error;
    // Every path handed to the writer is the canonical destination joined with
    // an entry path already checked to be relative and free of "..", so the
    // writer gets absolute paths by construction; it still refuses ".." and
    // writing through symlinks on its own.
    WriteArchive writer(archive_write_disk_new(), &archive_write_free);
    archive_write_disk_set_options(writer.get(), ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_TIME |
                                                     ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_SECURE_SYMLINKS);
    std::set<std::string> linkEntries;
    archive_entry* entry = nullptr;
    for (;;) {
      int status = archive_read_next_header(reader.get(), &entry);
      if (status == ARCHIVE_EOF) break;
      if (status != ARCHIVE_OK) {
        return std::string("corrupt archive: ") + archiveMessage(reader.get(), "unreadable header");
      }
      std::string name = entryPathOf(entry);
      auto components = ZipExtractor::entryComponents(name);
      mode_t type = archive_entry_filetype(entry);
      if (!components || archive_entry_hardlink(entry) || !isSupportedType(type)) {
        return "refusing entry \"" + name + "\"";
      }
      if (components->empty()) continue;
      // The disk may have changed since validation: check again right before writing.
      if (auto through = throughSymlink(root_, *components, linkEntries)) return through;
      if (type == AE_IFLNK) linkEntries.insert(joined(*components, components->size()));
      noteCreated(*components);

      fs::path target = root_ / joined(*components, components->size());
      archive_entry_copy_pathname(entry, target.c_str());
      // Folders stay writable by their owner: the unpacked tree must be
      // movable and removable again by whoever unpacked it.
      archive_entry_set_perm(entry, (archive_entry_perm(entry) & 0777) | (type == AE_IFDIR ? S_IRWXU : 0));
      if (archive_write_header(writer.get(), entry) < ARCHIVE_OK) {
        return "cannot write \"" + name + "\": " + archiveMessage(writer.get(), "refused");
      }
      if (type == AE_IFREG) {
        if (auto failure = copyData(reader.get(), writer.get())) return failure;
      }
      if (archive_write_finish_entry(writer.get()) < ARCHIVE_OK) {
        return "cannot write \"" + name + "\": " + archiveMessage(writer.get(), "refused");
      }
    }
    if (archive_write_close(writer.get()) != ARCHIVE_OK) {
      return std::string("cannot finish: ") + archiveMessage(writer.get(), "close failed");
    }
    return std::nullopt;
  }

  // Removes everything this extraction created, newest first.
  void undo() {
    for (auto it = created_.rbegin(); it != created_.rend(); ++it) {
      std::error_code ignored;
      fs::remove_all(*it, ignored);
    }
    created_.clear();
  }

 private:
  void noteCreated(const std::vector<std::string>& components) {
    for (size_t count = 1; count <= components.size(); ++count) {
      fs::path path = root_ / joined(components, count);
      if (!existsOnDisk(path) && createdSet_.insert(path.string()).second) created_.push_back(path);
    }
  }

  fs::path root_;
  std::vector<fs::path> created_;
  std::set<std::string> createdSet_;
};

}  // namespace

std::optional<std::vector<std::string>> ZipExtractor::entryComponents(std::string_view entryPath) {
  if (entryPath.empty() || entryPath.front() == '/') return std::nullopt;
  std::vector<std::string> components;
  size_t start = 0;
  while (start <= entryPath.size()) {
    size_t end = entryPath.find('/', start);
    if (end == std::string_view::npos) end = entryPath.size();
    std::string_view part = entryPath.substr(start, end - start);
    if (part == "..") return std::nullopt;
    if (!part.empty() && part != ".") components.emplace_back(part);
    start = end + 1;
  }
  return components;
}

ExtractResult ZipExtractor::extract(const fs::path& archive, const fs::path& destination) {
  std::error_code error;
  bool madeDestination = false;
  if (!fs::exists(destination, error)) {
    madeDestination = fs::create_directories(destination, error);
    if (error) return {false, "cannot create destination: " + error.message()};
  }
  fs::path root = fs::canonical(destination, error);
  if (error || !fs::is_directory(root, error)) return {false, "destination is not a folder"};

  auto removeMadeDestination = [&] {
    if (madeDestination) fs::remove_all(root, error);
  };
  if (auto refused = validate(archive, root)) {
    removeMadeDestination();
    return {false, *refused};
  }
  Extraction extraction(root);
  if (auto failed = extraction.run(archive)) {
    extraction.undo();
    removeMadeDestination();
    return {false, *failed};
  }
  return {true, {}};
}

}  // namespace tools
