/*
 * Keeps a stack of frames from the destination (frame 0, whose descriptor the caller owns) down to
 * the current folder, each with its name, relative path, descriptor, device and inode. enter keeps
 * the frames that match the requested components and leaves the rest, which applies any attributes
 * recorded by setAttributes, then makes and opens each new folder. trimOpen caps the descriptors
 * held, and openFrame reopens a closed frame from its nearest open ancestor.
 */
#include "tools/ditto/FolderChain.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tools {
namespace {

// O_NOFOLLOW together with O_DIRECTORY makes the open fail when the last component is a symlink,
// even one that points at a folder.
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
// Descriptors the chain keeps open below the destination at most.
constexpr size_t kOpenLimit = 32;

}  // namespace

FolderChain::FolderChain(int rootFd, bool rootMade, std::vector<std::string>& made) : made_(made) {
  frames_.push_back({{}, {}, rootFd, 0, 0, rootMade});
}

FolderChain::~FolderChain() {
  for (size_t i = 1; i < frames_.size(); ++i)
    if (frames_[i].fd >= 0) ::close(frames_[i].fd);
}

// Walks from frame 1 toward deeper frames, closing descriptors until open_ is back at kOpenLimit,
// so the deepest frames, the ones used next, stay open. With 33 held, only frame 1 is closed,
// unless it is keep.
void FolderChain::trimOpen(size_t keep) {
  for (size_t i = 1; i < frames_.size() && open_ > kOpenLimit; ++i) {
    if (i == keep || frames_[i].fd < 0) continue;
    ::close(frames_[i].fd);
    frames_[i].fd = -1;
    --open_;
  }
}

int FolderChain::openFrame(size_t index) {
  if (frames_[index].fd >= 0) return frames_[index].fd;
  size_t from = index;
  while (frames_[from].fd < 0) --from;  // the destination is always open
  for (size_t i = from + 1; i <= index; ++i) {
    Frame& frame = frames_[i];
    frame.fd = ::openat(frames_[i - 1].fd, frame.name.c_str(), kFolderFlags);
    struct stat info {};
    // A folder replaced since it was entered, shown by a different device or inode, is treated as
    // unopenable rather than used.
    if (frame.fd >= 0 && (::fstat(frame.fd, &info) != 0 || info.st_dev != frame.dev || info.st_ino != frame.ino)) {
      ::close(frame.fd);
      frame.fd = -1;
    }
    if (frame.fd < 0) return -1;
    ++open_;
    // Passing i keeps open the descriptor that the next step opens from.
    trimOpen(i);
  }
  return frames_[index].fd;
}

std::optional<std::string> FolderChain::leave() {
  Frame& frame = frames_.back();
  auto found = attributes_.find(frame.path);
  std::optional<std::string> failure;
  if (found != attributes_.end()) {
    // trimOpen may have let this frame's descriptor go, so it is reopened for fchmod and futimens.
    int fd = openFrame(frames_.size() - 1);
    if (fd < 0 || ::fchmod(fd, found->second.mode) != 0 || ::futimens(fd, found->second.times) != 0) {
      failure = "cannot set the mode and times of \"" + frame.path + "\": " + std::strerror(errno);
    }
  }
  if (frame.fd >= 0) {
    ::close(frame.fd);
    --open_;
  }
  frames_.pop_back();
  return failure;
}

int FolderChain::enter(const std::vector<std::string>& components, size_t count, std::string& error) {
  size_t common = 0;
  while (common < count && common + 1 < frames_.size() && frames_[common + 1].name == components[common]) ++common;
  while (frames_.size() > common + 1) {
    if (auto failure = leave()) {
      error = *failure;
      return -1;
    }
  }
  for (size_t i = common; i < count; ++i) {
    int parentFd = openFrame(frames_.size() - 1);
    const Frame& parent = frames_.back();
    if (parentFd < 0) {
      error = "cannot open the folder \"" + parent.path + "\" again";
      return -1;
    }
    const std::string& name = components[i];
    std::string path = parent.path.empty() ? name : parent.path + "/" + name;
    // A folder inside a made folder counts as made but is not added to made_, because undo removes
    // it with its ancestor. madeFolders_ lets a folder made earlier and then left still count as
    // made when mkdirat meets it again with EEXIST.
    bool made = parent.made;
    if (::mkdirat(parentFd, name.c_str(), 0755) == 0) {
      if (!made) made_.push_back(path);
      madeFolders_.insert(path);
      made = true;
    } else if (errno != EEXIST) {
      error = "cannot make the folder \"" + path + "\": " + std::strerror(errno);
      return -1;
    } else if (!made) {
      made = madeFolders_.count(path) != 0;
    }
    int fd = ::openat(parentFd, name.c_str(), kFolderFlags);
    struct stat info {};
    if (fd < 0 || ::fstat(fd, &info) != 0) {
      // Saved because the fstatat below overwrites errno.
      int openError = errno;
      if (fd >= 0) ::close(fd);
      if (::fstatat(parentFd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode)) {
        error = "\"" + path + "\" would be written through a symlink";
      } else {
        error = "cannot open the folder \"" + path + "\": " + std::strerror(openError);
      }
      return -1;
    }
    frames_.push_back({name, std::move(path), fd, info.st_dev, info.st_ino, made});
    ++open_;
    trimOpen(frames_.size() - 1);
  }
  // When no new folder was entered, trimOpen may have closed the current frame, so it is reopened
  // here.
  int fd = openFrame(frames_.size() - 1);
  if (fd < 0) error = "cannot open the folder \"" + frames_.back().path + "\" again";
  return fd;
}

void FolderChain::setAttributes(mode_t mode, const timespec times[2]) {
  Attributes& attributes = attributes_[frames_.back().path];
  attributes.mode = mode;
  attributes.times[0] = times[0];
  attributes.times[1] = times[1];
}

std::optional<std::string> FolderChain::leaveAll() {
  std::optional<std::string> failure;
  while (frames_.size() > 1) {
    auto left = leave();
    if (!failure) failure = left;
  }
  // The destination itself takes attributes only from an entry naming it,
  // which unpacking skips.
  return failure;
}

}  // namespace tools
