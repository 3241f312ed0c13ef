#pragma once

// The lock that keeps two updaters apart: two instances of the application
// (a second launch, the same user logged in twice) share one staging folder
// and one application path. Whoever holds it may write the staging folder
// and swap the bundle; the swap script takes the same lock with flock(1).
// It is an flock() on a lock file beside the staging folder, so it ends with
// the holding process, however that ends, and is never inherited by the
// programs the updater runs.
//
// Threads: an instance may be made on one thread and released on another;
// it is not used from two threads at once.

#include <filesystem>
#include <memory>

class TolvarinUpdateLock {
 public:
  struct Attempt {
    // The lock, when it was free and is now held.
    std::unique_ptr<TolvarinUpdateLock> lock;
    // True when another holder (another process, or another handle in this
    // one) has it: the caller leaves the staging folder alone.
    bool heldElsewhere = false;
  };

  // Takes the lock on file without waiting, creating the file (mode 0600,
  // never through a link) when it is missing; its folder must exist. Neither
  // a lock nor heldElsewhere when the file cannot be opened.
  static Attempt tryAcquire(const std::filesystem::path& file);

  ~TolvarinUpdateLock();
  TolvarinUpdateLock(const TolvarinUpdateLock&) = delete;
  TolvarinUpdateLock& operator=(const TolvarinUpdateLock&) = delete;

 private:
  explicit TolvarinUpdateLock(int fd) : fd_(fd) {}

  int fd_;
};
