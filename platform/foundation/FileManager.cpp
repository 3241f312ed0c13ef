#include "platform/foundation/FileManager.h"

#include <sys/statvfs.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <random>
#include <utility>

#include "platform/foundation/TemporaryItems.h"
#include "platform/foundation/TreeRemover.h"

namespace platform {

namespace {

bool usable(const std::string& path) { return !path.empty() && path.find('\0') == std::string::npos; }

std::mutex& defaultMutex() {
  static std::mutex m;
  return m;
}
std::shared_ptr<FileManager>& defaultSlot() {
  static std::shared_ptr<FileManager> slot;
  return slot;
}

// The folder part and the last component of a path ("." for a bare name).
std::pair<std::string, std::string> splitPath(const std::string& path) {
  std::string trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  size_t slash = trimmed.rfind('/');
  if (slash == std::string::npos) return {".", trimmed};
  if (slash == 0) return {"/", trimmed.substr(1)};
  return {trimmed.substr(0, slash), trimmed.substr(slash + 1)};
}

// A hidden name for work in progress beside `name` in `folder`, with the
// program's temporary prefix so that a crash's leftovers can be found.
std::string temporaryBeside(const std::string& folder, const std::string& name, const char* purpose) {
  return TemporaryItems::hiddenPathBeside(folder, name, purpose);
}

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd = -1) : fd_(fd) {}
  ~FileDescriptor() { reset(); }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  bool closeChecked() { return ::close(release()) == 0; }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

bool writeAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t written = ::write(fd, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += written;
    size -= static_cast<size_t>(written);
  }
  return true;
}

std::optional<std::vector<std::string>> entryNames(int dirFd) {
  int own = ::dup(dirFd);
  if (own < 0) return std::nullopt;
  DIR* dir = ::fdopendir(own);
  if (!dir) {
    ::close(own);
    return std::nullopt;
  }
  ::rewinddir(dir);
  std::vector<std::string> names;
  errno = 0;
  while (dirent* entry = ::readdir(dir)) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(std::move(name));
  }
  bool failed = errno != 0;
  ::closedir(dir);
  if (failed) return std::nullopt;
  std::sort(names.begin(), names.end());
  return names;
}

bool copyFileData(int from, int to) {
  char buffer[1 << 16];
  for (;;) {
    ssize_t got = ::read(from, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (got == 0) return true;
    if (!writeAll(to, buffer, static_cast<size_t>(got))) return false;
  }
}

// Copies the item at source (not following a link there) to destination,
// which must not exist. Keeps links as links and the permission bits.
bool copyItem(const std::string& source, const std::string& destination) {
  struct stat info {};
  if (::lstat(source.c_str(), &info) != 0) return false;
  mode_t mode = info.st_mode & 07777;
  if (S_ISLNK(info.st_mode)) {
    std::string target(static_cast<size_t>(info.st_size) + 1, '\0');
    for (;;) {
      ssize_t length = ::readlink(source.c_str(), target.data(), target.size());
      if (length < 0) return false;
      if (static_cast<size_t>(length) < target.size()) {
        target.resize(static_cast<size_t>(length));
        break;
      }
      target.resize(target.size() * 2);
    }
    return ::symlink(target.c_str(), destination.c_str()) == 0;
  }
  if (S_ISREG(info.st_mode)) {
    FileDescriptor from(::open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat opened {};
    if (from.get() < 0 || ::fstat(from.get(), &opened) != 0 || !S_ISREG(opened.st_mode)) return false;
    FileDescriptor to(::open(destination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (to.get() < 0) return false;
    TemporaryItems::hold(to.get());
    if (!copyFileData(from.get(), to.get())) return false;
    if (::fchmod(to.get(), mode) != 0) return false;
    if (::fsync(to.get()) != 0) return false;
    return to.closeChecked();
  }
  if (S_ISDIR(info.st_mode)) {
    if (::mkdir(destination.c_str(), 0700) != 0) return false;
    FileDescriptor dir(::open(source.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (dir.get() < 0) return false;
    auto names = entryNames(dir.get());
    if (!names) return false;
    for (const auto& name : *names)
      if (!copyItem(source + "/" + name, destination + "/" + name)) return false;
    return ::chmod(destination.c_str(), mode) == 0;
  }
  // Devices, pipes and sockets are not moved between file systems.
  return false;
}

// rename() that never replaces what is at destination.
int renameNoReplace(const std::string& source, const std::string& destination) {
  if (::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, destination.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return -1;
  // The file system cannot refuse a replacement itself: check, then rename.
  struct stat info {};
  if (::lstat(destination.c_str(), &info) == 0) {
    errno = EEXIST;
    return -1;
  }
  return ::rename(source.c_str(), destination.c_str());
}

// Flushes a regular file's data so that it is on disk before it takes a
// new name. True for anything that is not a regular file.
bool flushFile(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return true;
  FileDescriptor file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  return file.get() >= 0 && ::fdatasync(file.get()) == 0;
}

// Puts the item at from in place of whatever is at to, in one step where the
// file system allows it, so that to never stands empty: a rename replaces a
// file or a link; a folder on either side is exchanged with the other item
// and then removed from its old place. errno tells a failure.
bool putInPlace(FileManager& files, const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) == 0) return true;
  if (errno != EISDIR && errno != ENOTDIR && errno != ENOTEMPTY && errno != EEXIST) return false;
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_EXCHANGE) == 0) {
    files.removeItem(from);  // now the replaced item
    return true;
  }
  if (errno != EINVAL && errno != ENOSYS) return false;
  // The file system cannot exchange: the path is empty for a moment.
  files.removeItem(to);
  return ::rename(from.c_str(), to.c_str()) == 0;
}

}  // namespace

FileManager::FileManager()
    : FileManager([](const std::string& name) -> std::optional<std::string> {
        const char* value = std::getenv(name.c_str());
        if (!value) return std::nullopt;
        return std::string(value);
      }) {}

FileManager::FileManager(Environment environment) : environment_(std::move(environment)) {}

std::shared_ptr<FileManager> FileManager::defaultManager() {
  std::lock_guard lock(defaultMutex());
  auto& slot = defaultSlot();
  if (!slot) slot = std::make_shared<FileManager>();
  return slot;
}

void FileManager::setDefaultManager(std::shared_ptr<FileManager> manager) {
  std::lock_guard lock(defaultMutex());
  defaultSlot() = std::move(manager);
}

std::optional<std::string> FileManager::absoluteVariable(const std::string& name) const {
  if (!environment_) return std::nullopt;
  auto value = environment_(name);
  if (!value || value->empty() || value->front() != '/' || !usable(*value)) return std::nullopt;
  return value;
}

std::optional<std::string> FileManager::userCachesDirectory() {
  if (auto cache = absoluteVariable("XDG_CACHE_HOME")) return cache;
  if (auto home = absoluteVariable("HOME")) return *home + (home->back() == '/' ? "" : "/") + ".cache";
  return std::nullopt;
}

std::optional<std::string> FileManager::dataHome() const {
  if (auto data = absoluteVariable("XDG_DATA_HOME")) return data;
  if (auto home = absoluteVariable("HOME")) return *home + (home->back() == '/' ? "" : "/") + ".local/share";
  return std::nullopt;
}

std::vector<URL> FileManager::URLsForDirectory(SearchPathDirectory directory, SearchPathDomainMask domains) {
  if (directory != SearchPathDirectory::caches ||
      (static_cast<unsigned>(domains) & static_cast<unsigned>(SearchPathDomainMask::user)) == 0)
    return {};
  auto caches = userCachesDirectory();
  if (!caches) return {};
  return {URL::fileURLWithPath(*caches, true)};
}

std::optional<URL> FileManager::containerURLForSecurityApplicationGroupIdentifier(const std::string& identifier) {
  if (identifier.empty() || identifier == "." || identifier == ".." || identifier.find('/') != std::string::npos ||
      identifier.find('\0') != std::string::npos)
    return std::nullopt;
  auto data = dataHome();
  if (!data) return std::nullopt;
  std::string parent = *data + (data->back() == '/' ? "" : "/") + "group-containers";
  std::string container = parent + "/" + identifier;
  bool isDirectory = false;
  if (!(fileExists(container, &isDirectory) && isDirectory)) {
    if (!createDirectory(parent, true)) return std::nullopt;
    if (!createDirectory(container, false, 0700) && !(fileExists(container, &isDirectory) && isDirectory))
      return std::nullopt;
  }
  return URL::fileURLWithPath(container, true);
}

bool FileManager::createDirectory(const std::string& path, bool withIntermediates, std::optional<mode_t> mode) {
  if (!usable(path)) return false;
  auto makeOne = [&](const std::string& folder, bool last) -> bool {
    if (::mkdir(folder.c_str(), 0777) == 0) {
      if (last && mode) return ::chmod(folder.c_str(), *mode) == 0;
      return true;
    }
    if (errno != EEXIST || (last && !withIntermediates)) return false;
    struct stat info {};
    return ::stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
  };
  if (!withIntermediates) return makeOne(path, true);

  std::string trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  // Make each missing ancestor in turn, from the top.
  size_t position = trimmed.front() == '/' ? 1 : 0;
  while (true) {
    size_t slash = trimmed.find('/', position);
    if (slash == std::string::npos) break;
    std::string ancestor = trimmed.substr(0, slash);
    position = slash + 1;
    if (ancestor.empty() || ancestor.back() == '/') continue;
    struct stat info {};
    if (::stat(ancestor.c_str(), &info) == 0) {
      if (!S_ISDIR(info.st_mode)) return false;
      continue;
    }
    if (!makeOne(ancestor, false)) return false;
  }
  return makeOne(trimmed, true);
}

bool FileManager::fileExists(const std::string& path, bool* isDirectory) {
  if (isDirectory) *isDirectory = false;
  if (!usable(path)) return false;
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return false;
  if (isDirectory) *isDirectory = S_ISDIR(info.st_mode);
  return true;
}

bool FileManager::isWritableFile(const std::string& path) { return usable(path) && ::access(path.c_str(), W_OK) == 0; }

bool FileManager::removeItem(const std::string& input) {
  if (!usable(input)) return false;
  // "link/" would resolve the link; the item to remove is the link itself.
  std::string path = input;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return TreeRemover::removeTree(AT_FDCWD, path);
}

bool FileManager::moveItem(const std::string& source, const std::string& destination) {
  if (!usable(source) || !usable(destination)) return false;
  // A file is on disk before it takes its new name, as a copy across file
  // systems is: a file just written (a download) and renamed into a cache
  // could otherwise be found empty under that name after a crash.
  if (!flushFile(source)) return false;
  if (renameNoReplace(source, destination) == 0) return true;
  if (errno != EXDEV) return false;

  struct stat info {};
  if (::lstat(destination.c_str(), &info) == 0) return false;
  auto [folder, name] = splitPath(destination);
  std::string temporary = temporaryBeside(folder, name, "moving");
  if (!copyItem(source, temporary)) {
    removeItem(temporary);
    return false;
  }
  if (renameNoReplace(temporary, destination) != 0) {
    removeItem(temporary);
    return false;
  }
  // The copy is complete and in place; a source that cannot be removed is
  // reported, and the destination is kept so that nothing is lost.
  return removeItem(source);
}

bool FileManager::replaceItem(const std::string& original, const std::string& replacement) {
  if (!usable(original) || !usable(replacement) || original.back() == '/') return false;
  struct stat info {};
  if (::lstat(replacement.c_str(), &info) != 0) return false;
  if (!flushFile(replacement)) return false;
  if (putInPlace(*this, replacement, original)) return true;
  if (errno != EXDEV) return false;
  // Another file system: a complete, flushed copy beside the original takes
  // its place in one step, and only then does the replacement go.
  auto [folder, name] = splitPath(original);
  const std::string temporary = temporaryBeside(folder, name, "moving");
  if (!copyItem(replacement, temporary) || !putInPlace(*this, temporary, original)) {
    removeItem(temporary);
    return false;
  }
  return removeItem(replacement);
}

std::string FileManager::temporaryDirectory() {
  if (auto folder = absoluteVariable("TMPDIR")) {
    struct stat info {};
    if (::stat(folder->c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
      while (folder->size() > 1 && folder->back() == '/') folder->pop_back();
      return *folder;
    }
  }
  return "/tmp";
}

std::optional<uint64_t> FileManager::availableCapacity(const std::string& path) {
  if (!usable(path)) return std::nullopt;
  std::string existing = path;
  struct stat info {};
  // The file system that will hold path: that of its nearest existing folder.
  while (::stat(existing.c_str(), &info) != 0) {
    if (errno != ENOENT && errno != ENOTDIR) return std::nullopt;
    auto [folder, name] = splitPath(existing);
    if (folder == existing) return std::nullopt;
    existing = folder;
  }
  struct statvfs volume {};
  if (::statvfs(existing.c_str(), &volume) != 0) return std::nullopt;
  return static_cast<uint64_t>(volume.f_bavail) * static_cast<uint64_t>(volume.f_frsize);
}

std::optional<std::string> FileManager::contentsAtPath(const std::string& path) {
  if (!usable(path)) return std::nullopt;
  // Non-blocking, so that a pipe at path cannot stall the open; it is refused
  // below as no regular file.
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) return std::nullopt;
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  std::string content;
  content.reserve(static_cast<size_t>(info.st_size));
  char buffer[1 << 16];
  for (;;) {
    ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (got == 0) break;
    content.append(buffer, static_cast<size_t>(got));
  }
  return content;
}

std::optional<MappedFile> FileManager::mappedContentsAtPath(const std::string& path) { return MappedFile::open(path); }

bool FileManager::writeAtomically(const std::string& path, std::string_view bytes, std::optional<mode_t> mode) {
  if (!usable(path) || path.back() == '/') return false;
  auto [folder, name] = splitPath(path);
  std::string temporary;
  FileDescriptor fd;
  for (int attempt = 0; attempt < 16 && fd.get() < 0; ++attempt) {
    temporary = temporaryBeside(folder, name, "writing");
    fd.reset(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (fd.get() < 0 && errno != EEXIST) return false;
  }
  if (fd.get() < 0) return false;
  TemporaryItems::hold(fd.get());
  bool ok = writeAll(fd.get(), bytes.data(), bytes.size()) && (!mode || ::fchmod(fd.get(), *mode) == 0) &&
            ::fsync(fd.get()) == 0;
  ok = fd.closeChecked() && ok;
  if (!ok || ::rename(temporary.c_str(), path.c_str()) != 0) {
    ::unlink(temporary.c_str());
    return false;
  }
  // Make the rename itself durable.
  FileDescriptor dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() >= 0) ::fsync(dir.get());
  return true;
}

std::optional<std::vector<std::string>> FileManager::contentsOfDirectory(const std::string& path) {
  if (!usable(path)) return std::nullopt;
  FileDescriptor dir(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) return std::nullopt;
  return entryNames(dir.get());
}

bool FileManager::createDirectory(const URL& url, bool withIntermediates, std::optional<mode_t> mode) {
  return url.isFileURL() && createDirectory(url.path(), withIntermediates, mode);
}

bool FileManager::fileExists(const URL& url, bool* isDirectory) {
  if (isDirectory) *isDirectory = false;
  return url.isFileURL() && fileExists(url.path(), isDirectory);
}

bool FileManager::removeItem(const URL& url) { return url.isFileURL() && removeItem(url.path()); }

bool FileManager::replaceItem(const URL& original, const URL& replacement) {
  return original.isFileURL() && replacement.isFileURL() && replaceItem(original.path(), replacement.path());
}

bool FileManager::moveItem(const URL& source, const URL& destination) {
  return source.isFileURL() && destination.isFileURL() && moveItem(source.path(), destination.path());
}

std::optional<std::string> FileManager::contentsAtPath(const URL& url) {
  if (!url.isFileURL()) return std::nullopt;
  return contentsAtPath(url.path());
}

bool FileManager::writeAtomically(const URL& url, std::string_view bytes, std::optional<mode_t> mode) {
  return url.isFileURL() && writeAtomically(url.path(), bytes, mode);
}

}  // namespace platform
