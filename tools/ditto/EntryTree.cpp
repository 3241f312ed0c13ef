/*
 * Node 0 of nodes_ is the destination root; every other node is found by its (parent index, name)
 * key in children_, so a path named by several entries maps to one node. add walks an entry's
 * folders, checking each against the kind earlier entries gave it and then, through the cached
 * onDisk, against the destination, and checks the leaf last.
 */
#include "tools/ditto/EntryTree.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <functional>

namespace tools {

size_t EntryTree::KeyHash::operator()(const Key& key) const {
  return std::hash<std::string>()(key.name) * 31 + key.parent;
}

// The root starts as a folder on disk, so onDisk stops there without a stat, and pathOf stops at
// index 0.
EntryTree::EntryTree(int rootFd) : rootFd_(rootFd) { nodes_.push_back({0, {}, Kind::Folder, OnDisk::Folder}); }

std::uint32_t EntryTree::child(std::uint32_t parent, const std::string& name, Kind kind, bool& added) {
  // The new index is nodes_.size() before the push below, so the key names the node pushed next;
  // an existing key keeps its node and its first kind.
  auto [it, inserted] = children_.try_emplace(Key{parent, name}, static_cast<std::uint32_t>(nodes_.size()));
  added = inserted;
  if (inserted) nodes_.push_back({parent, name, kind, OnDisk::Unchecked});
  return it->second;
}

EntryTree::OnDisk EntryTree::onDisk(std::uint32_t node) {
  Node& entry = nodes_[node];
  if (entry.disk != OnDisk::Unchecked) return entry.disk;
  // Parents are resolved first and cached, so each folder is stat'd once for all entries below it.
  OnDisk parent = onDisk(entry.parent);
  if (parent != OnDisk::Folder) {
    // Below a missing folder nothing exists yet; the rest is refused before
    // anything below it is looked at.
    entry.disk = OnDisk::Missing;
  } else {
    struct stat info {};
    // AT_SYMLINK_NOFOLLOW lets a symlink in the last part show as one; every part above was
    // already found to be a folder.
    if (::fstatat(rootFd_, pathOf(node).c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
      entry.disk = OnDisk::Missing;
    } else if (S_ISDIR(info.st_mode)) {
      entry.disk = OnDisk::Folder;
    } else if (S_ISLNK(info.st_mode)) {
      entry.disk = OnDisk::Symlink;
    } else {
      entry.disk = OnDisk::Other;
    }
  }
  return entry.disk;
}

std::string EntryTree::pathOf(std::uint32_t node) const {
  std::vector<const std::string*> names;
  for (; node != 0; node = nodes_[node].parent) names.push_back(&nodes_[node].name);
  std::string path;
  for (auto it = names.rbegin(); it != names.rend(); ++it) {
    if (!path.empty()) path += '/';
    path += **it;
  }
  return path;
}

std::optional<std::string> EntryTree::add(const std::vector<std::string>& components, Kind kind) {
  // For example ["a","b","c"] as a file gives two folders, a and a/b; as a folder, three.
  const size_t folders = kind == Kind::Folder ? components.size() : components.size() - 1;
  auto refuse = [&](std::uint32_t node, const char* why) {
    std::string entry;
    for (const auto& component : components) entry += (entry.empty() ? "" : "/") + component;
    return "entry \"" + entry + "\" " + why + " \"" + pathOf(node) + "\"";
  };

  // The folders of the entry, from the previous entry's folder when it is the
  // same one.
  std::uint32_t at = 0;
  size_t from = 0;
  const size_t common = std::min(folders, lastFolder_.size());
  // E.g. previous folder a/b and entry a/b/c/f: start at node a/b with from = 2, since those
  // folders were checked already. An empty lastFolder_ matches too and starts at the root.
  if (common == lastFolder_.size() && std::equal(lastFolder_.begin(), lastFolder_.end(), components.begin())) {
    at = lastFolderNode_;
    from = common;
  }
  for (size_t i = from; i < folders; ++i) {
    bool added = false;
    at = child(at, components[i], Kind::Folder, added);
    const bool last = i + 1 == folders && kind == Kind::Folder;
    const char* throughLink = last ? "would be written over the symlink" : "would be written through the symlink";
    if (nodes_[at].kind == Kind::Symlink) return refuse(at, throughLink);
    if (nodes_[at].kind == Kind::File) return refuse(at, "needs a folder where the archive has the file");
    switch (onDisk(at)) {
      case OnDisk::Symlink:
        return refuse(at, throughLink);
      case OnDisk::Other:
        return refuse(at, "needs a folder where the destination has a file");
      default:
        break;
    }
  }
  lastFolder_.assign(components.begin(), components.begin() + static_cast<std::ptrdiff_t>(folders));
  lastFolderNode_ = at;
  if (kind == Kind::Folder) return std::nullopt;

  bool added = false;
  std::uint32_t leaf = child(at, components.back(), kind, added);
  if (!added) {
    if (nodes_[leaf].kind == Kind::Symlink) return refuse(leaf, "would be written over the symlink");
    if (nodes_[leaf].kind == Kind::Folder) return refuse(leaf, "would be written over the folder");
    // A repeated file entry keeps its node and takes the later kind, so a file may become a
    // symlink.
    nodes_[leaf].kind = kind;
  }
  // On disk the leaf may be missing or an item that is neither folder nor symlink, such as a file;
  // a symlink or folder there is refused.
  switch (onDisk(leaf)) {
    case OnDisk::Symlink:
      return refuse(leaf, "would be written over the symlink");
    case OnDisk::Folder:
      return refuse(leaf, "would be written over the folder");
    default:
      return std::nullopt;
  }
}

}  // namespace tools
