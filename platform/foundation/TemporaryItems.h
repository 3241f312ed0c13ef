#pragma once

// The program's temporary files: how they are named, how a live process
// marks the ones it is still working on, and how those a crash left behind
// are found and removed.
//
// - Every temporary item carries a recognisable prefix: downloads in the
//   temporary folder begin with "tolvarin-download-", work in progress beside
//   its destination (a copy being moved in, a file being written atomically)
//   begins with ".tolvarin-" and stays hidden.
// - A process holds each temporary file it works on with an advisory lock
//   (flock) on an open descriptor, from its creation until it is renamed or
//   removed. The lock goes with the process: a crash releases it.
// - An item is stale when it was last changed before this process started
//   and no live process holds it. removeStale() removes only such items, so
//   two instances of the program never take each other's work.
// - Files registered with removeAtExit() are unlinked when the process ends
//   through exit() or quick_exit(), whatever is still writing them (a
//   download in flight at quit).
//
// Thread rules: every function may be called from any thread.

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

class TemporaryItems {
 public:
  static constexpr std::string_view kHiddenPrefix = ".tolvarin-";
  static constexpr std::string_view kDownloadPrefix = "tolvarin-download-";

  // A hidden path in folder for work in progress on `name`:
  // ".tolvarin-<purpose>-<unique>-<name>", with as much of name as keeps the
  // whole within the file system's name length.
  static std::string hiddenPathBeside(const std::string& folder, const std::string& name, std::string_view purpose);

  // Marks the open file (or folder) as held by this process. False when
  // another open description holds it already.
  static bool hold(int fd);

  // Removes the stale items directly in folder whose names begin with prefix
  // (folders with everything in them). Answers how many were removed.
  static size_t removeStale(const std::string& folder, std::string_view prefix);

  // Seconds since the epoch at which this process started.
  static double processStartTime();

  // Unlinks path when the process exits, unless forget() was called first.
  static void removeAtExit(const std::string& path);
  static void forget(const std::string& path);

 private:
  static bool isStale(int folderFd, const std::string& name);
};

}  // namespace platform
