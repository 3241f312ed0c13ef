#pragma once

// The paths of one archive's entries as a tree of names, checked entry by
// entry before anything is written, so that a refused archive changes
// nothing:
// - no entry may lie below, or be written over, a symlink an earlier entry
//   makes, and a name may not be both a folder and a file or symlink;
// - no entry may pass through, or be written over, a symlink already in the
//   destination, nor pass through anything there that is not a folder.
// Each folder is looked up on disk once, however many entries lie below it,
// and not at all below a folder the destination does not hold yet.
//
// Threads: one thread at a time.

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace tools {

class EntryTree {
 public:
  enum class Kind : std::uint8_t { Folder, File, Symlink };

  // rootFd: the destination folder, open for as long as the tree is used.
  explicit EntryTree(int rootFd);

  // Adds an entry given by its path components (at least one); why it is
  // refused, or none.
  std::optional<std::string> add(const std::vector<std::string>& components, Kind kind);
  // How many distinct paths the entries name, their folders included: what
  // unpacking them makes at most.
  size_t size() const { return nodes_.size() - 1; }

 private:
  enum class OnDisk : std::uint8_t { Unchecked, Missing, Folder, Symlink, Other };
  struct Node {
    std::uint32_t parent;
    std::string name;
    Kind kind;
    OnDisk disk;
  };
  struct Key {
    std::uint32_t parent;
    std::string name;
    bool operator==(const Key&) const = default;
  };
  struct KeyHash {
    size_t operator()(const Key& key) const;
  };

  std::uint32_t child(std::uint32_t parent, const std::string& name, Kind kind, bool& added);
  OnDisk onDisk(std::uint32_t node);
  std::string pathOf(std::uint32_t node) const;

  int rootFd_;
  std::vector<Node> nodes_;
  std::unordered_map<Key, std::uint32_t, KeyHash> children_;
  // The folder of the previous entry: entries of one folder mostly follow
  // each other.
  std::vector<std::string> lastFolder_;
  std::uint32_t lastFolderNode_ = 0;
};

}  // namespace tools
