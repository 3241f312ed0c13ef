/*
 * Takes a non-blocking exclusive flock on the lock file and hands its descriptor to a lock object,
 * whose destructor closes it and so releases the lock.
 */
#include "apps/mobile/ios/Tolvarin/TolvarinUpdateLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

TolvarinUpdateLock::Attempt TolvarinUpdateLock::tryAcquire(const std::filesystem::path& file) {
  Attempt attempt;
  int fd;
  do {
    fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return attempt;
  int locked;
  do {
    locked = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (locked != 0 && errno == EINTR);
  if (locked != 0) {
    // Only EWOULDBLOCK means another holder; any other flock error answers neither a lock nor
    // heldElsewhere.
    attempt.heldElsewhere = errno == EWOULDBLOCK;
    ::close(fd);
    return attempt;
  }
  attempt.lock.reset(new TolvarinUpdateLock(fd));
  return attempt;
}

TolvarinUpdateLock::~TolvarinUpdateLock() { ::close(fd_); }
