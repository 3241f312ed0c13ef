#pragma once

// Removes a file-system item with everything in it, never following a link
// (a link is removed itself, also deep inside a folder), and opening up
// folders whose owner may not write or search them (an unpacked archive can
// carry such modes) so that their contents go too.
//
// The walk holds a fixed handful of descriptors whatever the depth: it goes
// down one folder at a time and back up through "..", checked against the
// folder it came from (device and inode), so a tree thousands of folders deep
// is removed under a low open-file limit. Should a folder be moved away while
// the walk is inside it, the walk finds its way again from the top by name,
// and stops (reporting failure) when it cannot.
//
// Threads: any thread; calls share no state.

#include <string>

namespace platform {

class TreeRemover {
 public:
  // Removes `name` (a path relative to the open folder parentFd, or any path
  // with AT_FDCWD). True when it is gone; false when it was not there or
  // when part of it could not be removed (the rest is removed all the same).
  static bool removeTree(int parentFd, const std::string& name);
};

}  // namespace platform
