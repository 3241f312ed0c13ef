#pragma once

// The open folders from the destination down to the folder an entry is
// written in. Each is made when missing and opened without following a link,
// so nothing is ever written through a symlink, whatever changed on disk
// since the entries were checked. Entries of one folder follow each other in
// an archive, so the chain mostly stays where it is; moving to another folder
// leaves only the folders that differ, and enters only the new ones.
//
// A folder made by this unpacking is remembered, also after the chain left
// it: what is made inside such a folder goes with it on undo, so only the
// outermost made items are recorded (in `made`, as paths relative to the
// destination).
//
// Attributes given to a folder (mode, times) are applied when the chain
// leaves it, after everything inside it has been written.
//
// At most a fixed number of descriptors stay open whatever the depth: a
// folder whose descriptor was let go is opened again, from the nearest open
// one above it and checked to be the same folder, when the chain needs it.
//
// Threads: one thread at a time.

#include <sys/types.h>
#include <time.h>

#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace tools {

class FolderChain {
 public:
  // rootFd: the destination, open (it stays the caller's); rootMade: whether
  // this unpacking made it.
  FolderChain(int rootFd, bool rootMade, std::vector<std::string>& made);
  ~FolderChain();
  FolderChain(const FolderChain&) = delete;
  FolderChain& operator=(const FolderChain&) = delete;

  // Moves to the folder named by the first `count` components, making the
  // missing ones. Its descriptor (valid until the next call), or -1 with
  // `error` set.
  int enter(const std::vector<std::string>& components, size_t count, std::string& error);
  // Whether the current folder was made by this unpacking (or lies in one).
  bool currentMade() const { return frames_.back().made; }
  // The current folder's path relative to the destination ("" for it).
  const std::string& currentPath() const { return frames_.back().path; }
  // Gives the current folder a mode and times, applied when it is left.
  void setAttributes(mode_t mode, const timespec times[2]);
  // How many folders the chain has made.
  size_t madeCount() const { return madeFolders_.size(); }
  // Leaves every folder, applying their attributes. Why that failed, or none.
  std::optional<std::string> leaveAll();

 private:
  struct Frame {
    std::string name;
    std::string path;
    int fd;
    dev_t dev;
    ino_t ino;
    bool made;
  };
  struct Attributes {
    mode_t mode;
    timespec times[2];
  };

  int openFrame(size_t index);
  std::optional<std::string> leave();
  void trimOpen(size_t keep);

  std::vector<Frame> frames_;
  std::vector<std::string>& made_;
  std::unordered_set<std::string> madeFolders_;
  std::unordered_map<std::string, Attributes> attributes_;
  size_t open_ = 0;  // descriptors held, the destination's not counted
};

}  // namespace tools
