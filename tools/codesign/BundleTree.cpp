/*
 * Walks a bundle folder through directory descriptors, opening each level with O_NOFOLLOW and
 * inspecting entries with fstatat without following links, so the map of relative paths is built
 * without ever following a symlink. read opens the root and hands its descriptor to readFolder,
 * which lists one folder fully and only then descends into its subfolders, filling one shared
 * sorted map. nestedBundles and symlinkStaysInside work only on that map and never touch the disk:
 * the first picks the outermost bundle folders, the second resolves a link's target step by step
 * against the recorded entries.
 */
#include "tools/codesign/BundleTree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <deque>

namespace tools {
namespace {

bool hasBundleSuffix(const std::string& name) {
  for (const char* suffix : {".app", ".bundle", ".framework"}) {
    std::string_view s(suffix);
    // The name must be longer than the suffix, so a folder named just ".app" is not a bundle.
    if (name.size() > s.size() && name.compare(name.size() - s.size(), s.size(), s) == 0) return true;
  }
  return false;
}

// Splits on every '/', keeping empty parts: "a//b/" gives "a", "", "b", "", and an empty path
// gives one empty part.
std::vector<std::string> split(const std::string& path) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    parts.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

std::string join(const std::vector<std::string>& parts) {
  std::string path;
  for (const auto& part : parts) {
    if (!path.empty()) path += '/';
    path += part;
  }
  return path;
}

// Lists one folder (by descriptor, so no symlink on the way is followed) and
// recurses into its subfolders.
bool readFolder(int folderFd, const std::string& relative, std::map<std::string, BundleItem>& items) {
  // fdopendir takes over the descriptor, so it is closed here only when that fails; closedir
  // releases it otherwise.
  DIR* dir = fdopendir(folderFd);
  if (!dir) {
    close(folderFd);
    return false;
  }
  bool ok = true;
  std::vector<std::string> subfolders;
  // errno is reset before each readdir so that a nonzero value after the loop means a read error
  // rather than the end of the listing.
  errno = 0;
  while (dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    std::string path = relative.empty() ? name : relative + "/" + name;
    // Matched by full relative path, so a folder of that name deeper down is still listed.
    if (path == kSignatureFolder) continue;
    struct stat info;
    if (fstatat(dirfd(dir), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
      ok = false;
      break;
    }
    BundleItem item;
    if (S_ISREG(info.st_mode)) {
      item.kind = BundleItem::Kind::File;
      item.executable = (info.st_mode & S_IXUSR) != 0;
      item.size = static_cast<std::uint64_t>(info.st_size);
    } else if (S_ISLNK(info.st_mode)) {
      item.kind = BundleItem::Kind::Symlink;
      // One byte more than lstat's size, so a target that grew since the stat fills the buffer and
      // is refused below.
      std::string target(static_cast<size_t>(info.st_size > 0 ? info.st_size : 0) + 1, '\0');
      ssize_t length = readlinkat(dirfd(dir), name.c_str(), target.data(), target.size());
      if (length < 0 || static_cast<size_t>(length) >= target.size()) {
        ok = false;
        break;
      }
      target.resize(static_cast<size_t>(length));
      item.target = std::move(target);
    } else if (S_ISDIR(info.st_mode)) {
      item.kind = BundleItem::Kind::Folder;
      subfolders.push_back(name);
    }
    // Sockets, FIFOs and devices match no branch and are stored as Kind::Other.
    items.emplace(path, std::move(item));
    errno = 0;
  }
  if (ok && errno != 0) ok = false;
  // Subfolders are opened only after the listing is complete; any failure stops the walk and fails
  // the whole read.
  for (const auto& name : subfolders) {
    if (!ok) break;
    // O_NOFOLLOW refuses a folder that was swapped for a symlink after it was listed.
    int fd = openat(dirfd(dir), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      ok = false;
      break;
    }
    ok = readFolder(fd, relative.empty() ? name : relative + "/" + name, items);
  }
  closedir(dir);
  return ok;
}

}  // namespace

std::optional<BundleTree> BundleTree::read(const std::filesystem::path& root) {
  int fd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  BundleTree tree;
  tree.root_ = root;
  // The root descriptor is closed by readFolder on every path, so nothing leaks when this returns
  // none.
  if (!readFolder(fd, {}, tree.items_)) return std::nullopt;
  return tree;
}

std::vector<std::string> BundleTree::nestedBundles() const {
  std::vector<std::string> bundles;
  // items_ is sorted, so a bundle comes before everything inside it.
  for (const auto& [path, item] : items_) {
    if (item.kind != BundleItem::Kind::Folder) continue;
    // For a top-level path rfind gives npos, and npos + 1 wraps to 0, so the whole path is the
    // name.
    if (!hasBundleSuffix(path.substr(path.rfind('/') + 1))) continue;
    bool inside = false;
    for (const auto& outer : bundles) {
      // Comparing with the outer path plus '/' keeps "A.app" from claiming a sibling such as
      // "A.appx/B.app".
      if (path.compare(0, outer.size() + 1, outer + "/") == 0) inside = true;
    }
    if (!inside) bundles.push_back(path);
  }
  return bundles;
}

bool BundleTree::symlinkStaysInside(const std::string& path) const {
  auto found = items_.find(path);
  if (found == items_.end() || found->second.kind != BundleItem::Kind::Symlink) return false;
  // The walk starts in the link's own folder: for "Contents/Current" that is ["Contents"].
  std::vector<std::string> where = split(path);
  where.pop_back();
  std::deque<std::string> pending;
  auto follow = [&](const std::string& target) {
    if (target.empty() || target.front() == '/') return false;
    auto parts = split(target);
    // A target's parts go in front of what is still pending, so the link's text replaces the link
    // inside the rest of the path.
    pending.insert(pending.begin(), parts.begin(), parts.end());
    return true;
  };
  if (!follow(found->second.target)) return false;
  int hops = 0;
  while (!pending.empty()) {
    std::string part = std::move(pending.front());
    pending.pop_front();
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (where.empty()) return false;
      where.pop_back();
      continue;
    }
    where.push_back(part);
    // A part not in the map is accepted as it stands, so a link to a missing name inside the root
    // counts as inside.
    auto item = items_.find(join(where));
    if (item != items_.end() && item->second.kind == BundleItem::Kind::Symlink) {
      // More than 40 expansions is taken as a loop and counts as outside.
      if (++hops > 40) return false;
      where.pop_back();
      if (!follow(item->second.target)) return false;
    }
  }
  return true;
}

}  // namespace tools
