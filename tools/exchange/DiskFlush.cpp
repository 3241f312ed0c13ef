#include "tools/exchange/DiskFlush.h"

#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace tools {

namespace {

// Folders nftw may hold open at once; deeper trees are walked all the same.
constexpr int kOpenFolders = 16;

bool flushOpened(const char* path, int flags) {
  int fd = ::open(path, flags | O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  // A file its owner may write but not read is flushed through a write
  // handle (which changes nothing in it).
  if (fd < 0 && errno == EACCES && !(flags & O_DIRECTORY)) fd = ::open(path, flags | O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::fsync(fd) == 0;
  return ::close(fd) == 0 && ok;
}

int flushVisited(const char* path, const struct stat* info, int type, struct FTW*) {
  switch (type) {
    case FTW_F:
      // Only regular files hold data of their own: a device or fifo is
      // passed over, its folder's entry is all there is to keep (O_NONBLOCK
      // keeps one that took a file's place since from stalling the open).
      if (!S_ISREG(info->st_mode)) return 0;
      return flushOpened(path, O_NONBLOCK) ? 0 : 1;
    case FTW_DP:
      return flushOpened(path, O_DIRECTORY) ? 0 : 1;
    case FTW_SL:
    case FTW_SLN:
      return 0;
    default:  // a folder that cannot be read, an item that cannot be stat'ed
      return 1;
  }
}

}  // namespace

bool DiskFlush::flushItem(const std::string& path) {
  struct stat info {};
  if (path.empty() || ::lstat(path.c_str(), &info) != 0) return false;
  if (S_ISDIR(info.st_mode)) return flushOpened(path.c_str(), O_DIRECTORY);
  if (S_ISREG(info.st_mode)) return flushOpened(path.c_str(), O_NONBLOCK);
  return false;
}

bool DiskFlush::flushTree(const std::string& path) {
  if (path.empty()) return false;
  return ::nftw(path.c_str(), flushVisited, kOpenFolders, FTW_PHYS | FTW_DEPTH | FTW_MOUNT) == 0;
}

}  // namespace tools
