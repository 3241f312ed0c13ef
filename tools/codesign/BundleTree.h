#pragma once

// What a bundle folder holds, read once from disk without following any
// symlink: every file, symlink, folder and other item below the root, by its
// path relative to the root ("Contents/Info.plist"), except the bundle's own
// signature folder "Contents/_CodeSignature" and what is inside it.
//
// Threads: any thread; a value type once read.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tools {

inline constexpr const char* kSignatureFolder = "Contents/_CodeSignature";
inline constexpr const char* kCodeResourcesPath = "Contents/_CodeSignature/CodeResources";
inline constexpr const char* kCodeSignaturePath = "Contents/_CodeSignature/CodeSignature";

struct BundleItem {
  enum class Kind { File, Symlink, Folder, Other };
  Kind kind = Kind::Other;
  bool executable = false;  // owner execute bit, files only
  std::uint64_t size = 0;   // files only
  std::string target;       // symlinks only
};

class BundleTree {
 public:
  // None when the root is not a folder (a symlink root counts as not a folder)
  // or part of the tree cannot be read.
  static std::optional<BundleTree> read(const std::filesystem::path& root);

  const std::filesystem::path& root() const { return root_; }
  const std::map<std::string, BundleItem>& items() const { return items_; }

  // Nested bundles (folders named *.app, *.bundle, *.framework) that are not
  // themselves inside another nested bundle, by relative path.
  std::vector<std::string> nestedBundles() const;

  // Whether the symlink at `path` (relative) resolves, following the links of
  // this tree the way the kernel would, to a place inside the root. An
  // absolute target, a climb above the root or a loop counts as outside.
  bool symlinkStaysInside(const std::string& path) const;

 private:
  std::filesystem::path root_;
  std::map<std::string, BundleItem> items_;
};

}  // namespace tools
