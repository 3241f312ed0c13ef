/*
 * Unpacks a zip archive into a destination folder in two passes over one archive descriptor.
 * extract opens the archive and the destination, making the destination if it is missing. validate
 * then reads every header without writing anything and refuses the archive over entry counts,
 * paths, types, depth, sizes or an EntryTree refusal. Only after that does Extraction::run read
 * the headers again and write each entry through a FolderChain, recording the outermost items it
 * creates. On failure, undo removes those items, and extract removes the destination if it made
 * it.
 */
#include "tools/ditto/ZipExtractor.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <system_error>
#include <utility>

#include "platform/foundation/TreeRemover.h"
#include "tools/ditto/ArchiveHandles.h"
#include "tools/ditto/EntryTree.h"
#include "tools/ditto/FolderChain.h"
#include "tools/ditto/ZipEndRecord.h"

namespace tools {
namespace {

namespace fs = std::filesystem;

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Owns one descriptor and closes it on destruction or reset; release hands it back without closing
// it.
class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  void reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

// Reads errno at the moment it is called, so it must run right after the failing call, before
// anything else can change errno.
std::string systemError(const std::string& what) { return what + ": " + std::strerror(errno); }

// A reader over the open archive, from its start. The descriptor stays the
// caller's; the reader seeks in it (the zip reader reads the central
// directory at the end, where permission bits and symlinks are recorded).
ReadArchive openZip(int fd, std::string& error) {
  // Rewinding is needed because validate and run read the same descriptor one after the other.
  if (::lseek(fd, 0, SEEK_SET) != 0) {
    error = systemError("cannot read archive");
    return ReadArchive(nullptr, &archive_read_free);
  }
  ReadArchive reader(archive_read_new(), &archive_read_free);
  archive_read_support_format_zip(reader.get());
  if (archive_read_open_fd(reader.get(), fd, 64 * 1024) != ARCHIVE_OK) {
    error = std::string("cannot open archive: ") + archiveMessage(reader.get(), "unknown error");
    return ReadArchive(nullptr, &archive_read_free);
  }
  return reader;
}

// Prefers the UTF-8 name. When neither name exists the result is an empty string, which
// entryComponents refuses.
std::string entryPathOf(archive_entry* entry) {
  if (const char* utf8 = archive_entry_pathname_utf8(entry)) return utf8;
  if (const char* native = archive_entry_pathname(entry)) return native;
  return {};
}

bool isSupportedType(mode_t type) { return type == AE_IFREG || type == AE_IFDIR || type == AE_IFLNK; }

EntryTree::Kind kindOf(mode_t type) {
  if (type == AE_IFDIR) return EntryTree::Kind::Folder;
  if (type == AE_IFLNK) return EntryTree::Kind::Symlink;
  return EntryTree::Kind::File;
}

std::string tooMany(std::uint64_t limit) { return "the archive holds more than " + std::to_string(limit) + " entries"; }
std::string tooLarge(std::uint64_t limit) {
  return "the archive unpacks to more than " + std::to_string(limit) + " bytes";
}
std::string tooDeep(const std::string& name, std::size_t limit) {
  return "refusing entry \"" + name + "\": deeper than " + std::to_string(limit) + " folders";
}

// The process's umask, read without changing it; none when it cannot be.
std::optional<mode_t> currentUmask() {
  // The "e" mode flag opens the file close-on-exec. A status file without a Umask line gives none.
  std::FILE* status = std::fopen("/proc/self/status", "re");
  if (!status) return std::nullopt;
  std::optional<mode_t> mask;
  char line[256];
  while (std::fgets(line, sizeof line, status)) {
    unsigned value = 0;
    if (std::sscanf(line, "Umask: %o", &value) == 1) {
      mask = static_cast<mode_t>(value);
      break;
    }
  }
  std::fclose(status);
  return mask;
}

// Reads every header without writing, so a refused archive changes nothing.
std::optional<std::string> validate(int archiveFd, int rootFd, const UnpackLimits& limits) {
  auto declared = ZipEndRecord::declaredEntries(archiveFd);
  if (!declared) return systemError("cannot read archive");
  if (*declared > limits.maxEntries) return tooMany(limits.maxEntries);

  std::string error;
  ReadArchive reader = openZip(archiveFd, error);
  if (!reader) return error;
  EntryTree tree(rootFd);
  std::uint64_t entries = 0;
  std::uint64_t bytes = 0;
  archive_entry* entry = nullptr;
  for (;;) {
    int status = archive_read_next_header(reader.get(), &entry);
    if (status == ARCHIVE_EOF) break;
    if (status != ARCHIVE_OK) {
      return std::string("corrupt archive: ") + archiveMessage(reader.get(), "unreadable header");
    }
    // The entries are counted as they are read too, because an archive without an end record
    // declares zero.
    if (++entries > limits.maxEntries) return tooMany(limits.maxEntries);
    std::string name = entryPathOf(entry);
    auto components = ZipExtractor::entryComponents(name);
    if (!components) return "refusing entry \"" + name + "\": absolute path or \"..\"";
    if (archive_entry_hardlink(entry)) return "refusing entry \"" + name + "\": hard link";
    mode_t type = archive_entry_filetype(entry);
    if (!isSupportedType(type)) return "refusing entry \"" + name + "\": not a file, folder or symlink";
    if (components->size() > limits.maxDepth) return tooDeep(name, limits.maxDepth);
    // A path made only of "." parts, such as "./", names the destination itself. It is accepted as
    // a folder and otherwise ignored.
    if (components->empty()) {
      if (type != AE_IFDIR) return "refusing entry \"" + name + "\": no name";
      continue;
    }
    if (type == AE_IFLNK) {
      const char* target = archive_entry_symlink(entry);
      if (!target || !*target) return "refusing entry \"" + name + "\": symlink without a target";
    }
    // Sizes a header leaves unset are bounded later, in copyData, as the data is written.
    if (type == AE_IFREG && archive_entry_size_is_set(entry)) {
      la_int64_t size = archive_entry_size(entry);
      // Comparing against maxBytes - bytes cannot overflow, since bytes never exceeds maxBytes.
      // With a limit of 100 and 60 already counted, a 50-byte file is refused because 50 > 40.
      if (size < 0 || static_cast<std::uint64_t>(size) > limits.maxBytes - bytes) return tooLarge(limits.maxBytes);
      bytes += static_cast<std::uint64_t>(size);
    }
    if (auto refused = tree.add(*components, kindOf(type))) return refused;
    // Folders an entry names without an entry of their own are made too.
    if (tree.size() > limits.maxEntries) return tooMany(limits.maxEntries);
    if (archive_read_data_skip(reader.get()) != ARCHIVE_OK) {
      return std::string("corrupt archive: ") + archiveMessage(reader.get(), "unreadable data");
    }
  }
  return std::nullopt;
}

// Joins the components with '/'. The result is what messages show and what made_ stores, and
// entryComponents splits it back into the same list.
std::string joined(const std::vector<std::string>& components) {
  std::string path;
  for (const auto& component : components) {
    if (!path.empty()) path += '/';
    path += component;
  }
  return path;
}

class Extraction {
 public:
  // limits_ is held by reference, so the limits passed in must outlive the extraction.
  Extraction(int rootFd, bool rootMade, const UnpackLimits& limits)
      : rootFd_(rootFd), limits_(limits), chain_(rootFd, rootMade, made_), umask_(currentUmask()) {}

  std::optional<std::string> run(int archiveFd) {
    std::string error;
    ReadArchive reader = openZip(archiveFd, error);
    if (!reader) return error;
    std::uint64_t entries = 0;
    archive_entry* entry = nullptr;
    for (;;) {
      int status = archive_read_next_header(reader.get(), &entry);
      if (status == ARCHIVE_EOF) break;
      if (status != ARCHIVE_OK) {
        return std::string("corrupt archive: ") + archiveMessage(reader.get(), "unreadable header");
      }
      // Only the checks that guard writing are repeated in this pass, with a shorter message.
      if (++entries > limits_.maxEntries) return tooMany(limits_.maxEntries);
      std::string name = entryPathOf(entry);
      auto components = ZipExtractor::entryComponents(name);
      mode_t type = archive_entry_filetype(entry);
      if (!components || archive_entry_hardlink(entry) || !isSupportedType(type)) {
        return "refusing entry \"" + name + "\"";
      }
      if (components->size() > limits_.maxDepth) return tooDeep(name, limits_.maxDepth);
      if (components->empty()) continue;
      if (auto failure = write(reader.get(), entry, *components, type)) return failure;
      // Files and symlinks are bounded by the entries; folders are made for
      // paths as well.
      if (chain_.madeCount() > limits_.maxEntries) return tooMany(limits_.maxEntries);
    }
    // Leaving the remaining folders applies their recorded modes and times last, so a folder entry
    // with mode 0555 does not block writing the files inside it.
    return chain_.leaveAll();
  }

  // Removes everything this extraction created.
  void undo() {
    // Walks the recorded items from last to first. Each path is followed again from the
    // destination with no-follow opens, and an item whose parent cannot be reached that way is
    // skipped.
    for (auto it = made_.rbegin(); it != made_.rend(); ++it) {
      // Recorded paths were joined from checked, non-empty component lists, so parsing them back
      // gives a value that has a leaf.
      std::vector<std::string> components = *ZipExtractor::entryComponents(*it);
      std::string leaf = components.back();
      components.pop_back();
      // Opening "." gives this loop a descriptor of its own, so closing it leaves rootFd_ open.
      Descriptor parent(::openat(rootFd_, ".", kFolderFlags));
      for (const auto& component : components) {
        if (parent.get() < 0) break;
        parent.reset(::openat(parent.get(), component.c_str(), kFolderFlags));
      }
      if (parent.get() >= 0) platform::TreeRemover::removeTree(parent.get(), leaf);
    }
    made_.clear();
  }

 private:
  std::optional<std::string> write(archive* reader, archive_entry* entry, const std::vector<std::string>& components,
                                   mode_t type) {
    const bool folder = type == AE_IFDIR;
    const auto mode = static_cast<mode_t>(ZipExtractor::normalisedMode(archive_entry_perm(entry), folder));
    timespec times[2];
    times[0] = archive_entry_atime_is_set(entry) ? timespec{archive_entry_atime(entry), archive_entry_atime_nsec(entry)}
                                                 : timespec{0, UTIME_NOW};
    times[1] = archive_entry_mtime_is_set(entry) ? timespec{archive_entry_mtime(entry), archive_entry_mtime_nsec(entry)}
                                                 : timespec{0, UTIME_NOW};
    std::string error;
    // A folder entry enters the folder itself. A file or symlink enters its parent and is written
    // under the last component.
    int parentFd = chain_.enter(components, folder ? components.size() : components.size() - 1, error);
    if (parentFd < 0) return error;
    if (folder) {
      // A folder's mode and times are only recorded at this point; the chain applies them when it
      // leaves the folder.
      chain_.setAttributes(mode, times);
      return std::nullopt;
    }
    const std::string& leaf = components.back();
    if (type == AE_IFLNK) {
      const char* target = archive_entry_symlink(entry);
      if (!target || !*target) return "refusing entry \"" + joined(components) + "\": symlink without a target";
      bool fresh = true;
      if (auto failure = makeRoom(parentFd, leaf, components, fresh)) return failure;
      if (::symlinkat(target, parentFd, leaf.c_str()) != 0) {
        return systemError("cannot write \"" + joined(components) + "\"");
      }
      // The link is recorded only when nothing was replaced and its folder was not made by this
      // unpacking, because a made folder takes the link with it on undo.
      if (fresh && !chain_.currentMade()) made_.push_back(joined(components));
      ::utimensat(parentFd, leaf.c_str(), times, AT_SYMLINK_NOFOLLOW);
      return std::nullopt;
    }

    // O_EXCL fails on anything already at the name, symlinks included, so data never goes through
    // a link. On EEXIST the name is cleared and the open is tried once more.
    int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    Descriptor file(::openat(parentFd, leaf.c_str(), flags, mode));
    bool fresh = true;
    if (file.get() < 0 && errno == EEXIST) {
      if (auto failure = makeRoom(parentFd, leaf, components, fresh)) return failure;
      file.reset(::openat(parentFd, leaf.c_str(), flags, mode));
    }
    if (file.get() < 0) return systemError("cannot write \"" + joined(components) + "\"");
    if (fresh && !chain_.currentMade()) made_.push_back(joined(components));
    if (auto failure = copyData(reader, file.get(), components)) return failure;
    // The open's mode passed through the umask, so fchmod is needed only when the umask cleared
    // one of its bits or the umask is unknown. With umask 022, 0755 & 022 = 0, so no call is made;
    // with umask 077, 0755 & 077 = 055, so fchmod runs.
    if ((!umask_ || (mode & *umask_) != 0) && ::fchmod(file.get(), mode) != 0) {
      return systemError("cannot set the mode of \"" + joined(components) + "\"");
    }
    // Times are set after the data is written, because writing would move the modification time.
    if (::futimens(file.get(), times) != 0) {
      return systemError("cannot set the times of \"" + joined(components) + "\"");
    }
    if (::close(file.release()) != 0) return systemError("cannot write \"" + joined(components) + "\"");
    return std::nullopt;
  }

  // Something is already at the name: a file or symlink there (an earlier
  // entry of the same name, or what the destination held) is replaced; a
  // folder is not, and a symlink is never written through.
  std::optional<std::string> makeRoom(int parentFd, const std::string& leaf, const std::vector<std::string>& components,
                                      bool& fresh) {
    struct stat info {};
    if (::fstatat(parentFd, leaf.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
      return errno == ENOENT ? std::nullopt : std::optional(systemError("cannot write \"" + joined(components) + "\""));
    }
    if (S_ISDIR(info.st_mode)) return "cannot write \"" + joined(components) + "\": a folder is in the way";
    // Something that already stood at the name is not recorded in made_, so undo does not delete
    // whatever replaces it.
    fresh = false;
    if (::unlinkat(parentFd, leaf.c_str(), 0) != 0) return systemError("cannot replace \"" + joined(components) + "\"");
    return std::nullopt;
  }

  std::optional<std::string> copyData(archive* reader, int fd, const std::vector<std::string>& components) {
    const void* block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    la_int64_t written = 0;
    for (;;) {
      int status = archive_read_data_block(reader, &block, &size, &offset);
      if (status == ARCHIVE_EOF) return std::nullopt;
      // A bad CRC comes back as a warning: it is still corrupt data.
      if (status != ARCHIVE_OK) return std::string("corrupt archive: ") + archiveMessage(reader, "bad data");
      // Blocks must arrive in order with no holes. An offset beyond the bytes written so far, as a
      // sparse entry would give, is refused.
      if (offset != written) return std::string("corrupt archive: data of \"") + joined(components) + "\" has gaps";
      // bytes_ totals the data of every file in this extraction. This bounds what is actually
      // written, which also covers entries that declared no size.
      if (size > limits_.maxBytes - bytes_) return tooLarge(limits_.maxBytes);
      bytes_ += size;
      const char* data = static_cast<const char*>(block);
      size_t left = size;
      while (left > 0) {
        // A short write carries on from where it stopped; a write of zero bytes is reported as a
        // failure.
        ssize_t put = ::write(fd, data, left);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return systemError("cannot write \"" + joined(components) + "\"");
        data += put;
        left -= static_cast<size_t>(put);
      }
      written += static_cast<la_int64_t>(size);
    }
  }

  int rootFd_;
  const UnpackLimits& limits_;
  std::vector<std::string> made_;  // outermost items made, relative to the destination
  FolderChain chain_;
  std::optional<mode_t> umask_;
  std::uint64_t bytes_ = 0;
};

}  // namespace

std::optional<std::vector<std::string>> ZipExtractor::entryComponents(std::string_view entryPath) {
  // Splits on '/' and drops empty and "." parts: "a//./b/" gives {a, b}, "./" gives an empty list,
  // and "/a", "" or any path with a ".." part gives none.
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

unsigned ZipExtractor::normalisedMode(unsigned entryMode, bool folder) {
  // Owner bits as given; group and others may read and execute, never write;
  // no set-id or sticky bit.
  unsigned mode = entryMode & 0755;
  // A file with mode 04777 becomes 0755; a folder with 0444 becomes 0744, so its owner keeps read,
  // write and search.
  return folder ? mode | S_IRWXU : mode;
}

ExtractResult ZipExtractor::extract(const fs::path& archive, const fs::path& destination, const UnpackLimits& limits) {
  Descriptor archiveFd(::open(archive.c_str(), O_RDONLY | O_CLOEXEC));
  if (archiveFd.get() < 0) return {false, systemError("cannot open archive")};
  struct stat archiveInfo {};
  // Only a regular file is read as the archive, so a folder or device given here is refused.
  if (::fstat(archiveFd.get(), &archiveInfo) != 0 || !S_ISREG(archiveInfo.st_mode)) {
    return {false, "cannot open archive: not a file"};
  }

  std::error_code error;
  bool madeDestination = false;
  if (!fs::exists(destination, error)) {
    // madeDestination is true only when this call created the folder, so only then is it removed
    // on failure.
    madeDestination = fs::create_directories(destination, error);
    if (error) return {false, "cannot create destination: " + error.message()};
  }
  // canonical resolves symlinks in the destination path once. Everything below it is then reached
  // through the opened root descriptor.
  fs::path root = fs::canonical(destination, error);
  if (error || !fs::is_directory(root, error)) return {false, "destination is not a folder"};
  Descriptor rootFd(::open(root.c_str(), kFolderFlags));
  if (rootFd.get() < 0) return {false, systemError("cannot open destination")};

  auto removeMadeDestination = [&] {
    // Only the final folder is removed, not any parent folders that create_directories made with
    // it.
    if (madeDestination) platform::TreeRemover::removeTree(AT_FDCWD, root.string());
  };
  // Validation finishes before any entry is written, so a refused archive writes nothing into the
  // destination.
  if (auto refused = validate(archiveFd.get(), rootFd.get(), limits)) {
    removeMadeDestination();
    return {false, *refused};
  }
  Extraction extraction(rootFd.get(), madeDestination, limits);
  if (auto failed = extraction.run(archiveFd.get())) {
    extraction.undo();
    removeMadeDestination();
    return {false, *failed};
  }
  return {true, {}};
}

}  // namespace tools
