#include "tools/codesign/CodeSigner.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <system_error>
#include <vector>

#include "tools/codesign/BundleIdentifier.h"
#include "tools/codesign/BundleTree.h"
#include "tools/codesign/CodeResources.h"
#include "tools/codesign/FileHasher.h"

namespace tools {
namespace {

namespace fs = std::filesystem;

bool isRealFolderOrMissing(const fs::path& path) {
  struct stat info;
  if (lstat(path.c_str(), &info) != 0) return errno == ENOENT;
  return S_ISDIR(info.st_mode);
}

bool writeAtomically(const fs::path& path, const std::string& bytes) {
  fs::path temporary = path;
  temporary += ".tmp-" + std::to_string(getpid());
  int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t wrote = write(fd, bytes.data() + done, bytes.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) break;
    done += static_cast<size_t>(wrote);
  }
  bool ok = done == bytes.size() && fsync(fd) == 0;
  ok = close(fd) == 0 && ok;
  if (ok && rename(temporary.c_str(), path.c_str()) == 0) return true;
  unlink(temporary.c_str());
  return false;
}

SignResult signOne(const fs::path& bundle, const SigningIdentity& identity, const std::string& identifier, bool deep) {
  auto tree = BundleTree::read(bundle);
  if (!tree) return {false, "cannot read the bundle " + bundle.string()};
  for (const auto& nested : deep ? tree->nestedBundles() : std::vector<std::string>()) {
    SignResult inner = signOne(bundle / nested, identity, BundleIdentifier::of(bundle / nested), true);
    if (!inner.ok) return inner;
  }
  // Read again: the nested signatures are now part of this bundle.
  tree = BundleTree::read(bundle);
  if (!tree) return {false, "cannot read the bundle " + bundle.string()};

  CodeResources resources;
  resources.identifier = identifier;
  std::vector<std::string> filePaths;
  std::vector<fs::path> onDisk;
  for (const auto& [path, item] : tree->items()) {
    switch (item.kind) {
      case BundleItem::Kind::File:
        filePaths.push_back(path);
        onDisk.push_back(bundle / path);
        break;
      case BundleItem::Kind::Symlink:
        resources.files[path] = ResourceEntry{true, {}, false, item.target};
        break;
      case BundleItem::Kind::Folder:
        break;
      case BundleItem::Kind::Other:
        return {false, "cannot sign " + (bundle / path).string() + ": not a file, folder or symlink"};
    }
  }
  auto digests = FileHasher::hashAll(onDisk);
  for (size_t i = 0; i < filePaths.size(); ++i) {
    if (!digests[i]) return {false, "cannot read " + onDisk[i].string()};
    resources.files[filePaths[i]] = ResourceEntry{false, *digests[i], tree->items().at(filePaths[i]).executable, {}};
  }
  std::string xml = resources.toXml();
  if (!CodeResources::fromXml(xml)) return {false, "cannot list " + bundle.string() + " (unusual file names?)"};

  CmsSignResult signature = CmsSignature::sign(xml, identity);
  if (!signature.der) return {false, signature.error};

  if (!isRealFolderOrMissing(bundle / "Contents") || !isRealFolderOrMissing(bundle / kSignatureFolder)) {
    return {false, "the signature folder of " + bundle.string() + " is not a plain folder"};
  }
  std::error_code error;
  fs::create_directories(bundle / kSignatureFolder, error);
  if (error) return {false, "cannot create " + (bundle / kSignatureFolder).string() + ": " + error.message()};
  if (!writeAtomically(bundle / kCodeResourcesPath, xml) ||
      !writeAtomically(bundle / kCodeSignaturePath, *signature.der)) {
    return {false, "cannot write the signature of " + bundle.string()};
  }
  return {true, {}};
}

}  // namespace

SignResult CodeSigner::sign(const fs::path& bundle, const SigningIdentity& identity,
                            const std::optional<std::string>& identifier, bool deep) {
  return signOne(bundle, identity, identifier.value_or(BundleIdentifier::of(bundle)), deep);
}

}  // namespace tools
