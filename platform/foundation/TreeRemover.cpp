#include "platform/foundation/TreeRemover.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <utility>
#include <vector>

namespace platform {
namespace {

class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  ~Descriptor() { reset(); }
  Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Descriptor& operator=(Descriptor&& other) noexcept {
    reset(std::exchange(other.fd_, -1));
    return *this;
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// The names in an open folder (without "." and ".."), read through a
// descriptor of its own that is closed again before returning.
std::optional<std::vector<std::string>> namesIn(int folderFd) {
  int own = ::openat(folderFd, ".", kFolderFlags);
  if (own < 0) return std::nullopt;
  DIR* dir = ::fdopendir(own);
  if (!dir) {
    ::close(own);
    return std::nullopt;
  }
  std::vector<std::string> names;
  errno = 0;
  while (dirent* entry = ::readdir(dir)) {
    const char* name = entry->d_name;
    if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
    names.emplace_back(name);
  }
  bool failed = errno != 0;
  ::closedir(dir);
  if (failed) return std::nullopt;
  return names;
}

// A folder its owner may not write or search is opened up before it is
// entered; otherwise what is inside could not be removed.
void openUp(int parentFd, const char* name, const struct stat& info) {
  if ((info.st_mode & S_IRWXU) != S_IRWXU) ::fchmodat(parentFd, name, (info.st_mode & 07777) | S_IRWXU, 0);
}

bool sameFolder(int fd, dev_t dev, ino_t ino) {
  struct stat info {};
  return ::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode) && info.st_dev == dev && info.st_ino == ino;
}

struct Level {
  std::string name;  // in the folder above; unused for the top
  dev_t dev;
  ino_t ino;
  std::vector<std::string> left;  // names not yet removed
};

class Walk {
 public:
  Walk(Descriptor top, const struct stat& info, std::vector<std::string> names) : top_(std::move(top)) {
    levels_.push_back({{}, info.st_dev, info.st_ino, std::move(names)});
  }

  // Empties the top folder. False when anything stayed behind.
  bool run() {
    bool ok = true;
    while (true) {
      Level& level = levels_.back();
      if (level.left.empty()) {
        if (levels_.size() == 1) return ok;
        Descriptor parent = openParent();
        if (parent.get() < 0 && levels_.size() > 2) return false;  // the tree moved under the walk
        int parentFd = levels_.size() == 2 ? top_.get() : parent.get();
        if (::unlinkat(parentFd, level.name.c_str(), AT_REMOVEDIR) != 0) ok = false;
        levels_.pop_back();
        current_ = std::move(parent);
        continue;
      }
      std::string name = std::move(level.left.back());
      level.left.pop_back();
      int here = currentFd();
      struct stat info {};
      if (::fstatat(here, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        ok = ok && errno == ENOENT;
        continue;
      }
      if (!S_ISDIR(info.st_mode)) {
        if (::unlinkat(here, name.c_str(), 0) != 0 && errno != ENOENT) ok = false;
        continue;
      }
      openUp(here, name.c_str(), info);
      Descriptor child(::openat(here, name.c_str(), kFolderFlags));
      auto names =
          child.get() >= 0 && sameFolder(child.get(), info.st_dev, info.st_ino) ? namesIn(child.get()) : std::nullopt;
      if (!names) {
        ok = false;
        continue;
      }
      levels_.push_back({std::move(name), info.st_dev, info.st_ino, std::move(*names)});
      current_ = std::move(child);
    }
  }

 private:
  int currentFd() const { return levels_.size() == 1 ? top_.get() : current_.get(); }

  // The folder above the current one, when that is not the top: through "..",
  // or, should ".." no longer be the folder the walk came from, down again
  // from the top by name.
  Descriptor openParent() {
    if (levels_.size() <= 2) return Descriptor();
    const Level& parent = levels_[levels_.size() - 2];
    Descriptor up(::openat(current_.get(), "..", kFolderFlags));
    if (up.get() >= 0 && sameFolder(up.get(), parent.dev, parent.ino)) return up;
    Descriptor at(::openat(top_.get(), ".", kFolderFlags));
    for (size_t i = 1; at.get() >= 0 && i + 1 < levels_.size(); ++i) {
      at.reset(::openat(at.get(), levels_[i].name.c_str(), kFolderFlags));
      if (at.get() >= 0 && !sameFolder(at.get(), levels_[i].dev, levels_[i].ino)) at.reset();
    }
    return at;
  }

  Descriptor top_;
  Descriptor current_;  // the deepest folder entered, when below the top
  std::vector<Level> levels_;
};

}  // namespace

bool TreeRemover::removeTree(int parentFd, const std::string& name) {
  if (name.empty() || name.find('\0') != std::string::npos) return false;
  struct stat info {};
  if (::fstatat(parentFd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return false;
  if (!S_ISDIR(info.st_mode)) return ::unlinkat(parentFd, name.c_str(), 0) == 0;
  openUp(parentFd, name.c_str(), info);
  Descriptor top(::openat(parentFd, name.c_str(), kFolderFlags));
  if (top.get() < 0 || !sameFolder(top.get(), info.st_dev, info.st_ino)) return false;
  auto names = namesIn(top.get());
  if (!names) return false;
  bool ok = Walk(std::move(top), info, std::move(*names)).run();
  return ::unlinkat(parentFd, name.c_str(), AT_REMOVEDIR) == 0 && ok;
}

}  // namespace platform
