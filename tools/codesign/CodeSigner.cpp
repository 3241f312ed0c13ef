/*
 * Signs a bundle by listing its tree, hashing every file, writing the listing as XML, signing that
 * XML with CMS and storing both under Contents/_CodeSignature. With deep set, signOne first
 * recurses into each outermost nested bundle, then rereads the tree so the nested signature files
 * are covered by the outer listing. The listing is round-trip checked and signed before anything
 * is written, and each of the two output files is replaced through rename. The first failure stops
 * the work and becomes the result's message.
 */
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
  // A missing path is accepted because create_directories makes it below; any other lstat error
  // fails.
  if (lstat(path.c_str(), &info) != 0) return errno == ENOENT;
  return S_ISDIR(info.st_mode);
}

bool writeAtomically(const fs::path& path, const std::string& bytes) {
  fs::path temporary = path;
  // The temporary file sits beside the target, e.g. "CodeResources.tmp-1234", so the rename stays
  // within one folder.
  temporary += ".tmp-" + std::to_string(getpid());
  // O_NOFOLLOW refuses a symlink left at the temporary name.
  int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t wrote = write(fd, bytes.data() + done, bytes.size() - done);
    // Interrupted writes are retried; a failed or zero-byte write stops the loop and the short
    // count fails below.
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) break;
    done += static_cast<size_t>(wrote);
  }
  // fsync runs before the rename so the new bytes are on disk before they replace the old file.
  bool ok = done == bytes.size() && fsync(fd) == 0;
  // close runs even after a failed write, and its own failure also fails the write.
  ok = close(fd) == 0 && ok;
  if (ok && rename(temporary.c_str(), path.c_str()) == 0) return true;
  // On any failure the temporary file is removed and the target keeps its old content.
  unlink(temporary.c_str());
  return false;
}

// Whether a name or text reaches the XML writer as it stands: printable
// ASCII with no markup character and no space at either end. Anything else is
// checked by writing and reading it back.
bool isPlainText(const std::string& text) {
  // Empty text, or text with a space at either end, is treated as unusual and goes through the
  // round trip.
  if (text.empty() || text.front() == ' ' || text.back() == ' ') return false;
  for (unsigned char c : text) {
    if (c < 0x20 || c > 0x7E || c == '&' || c == '<' || c == '>' || c == '"' || c == '\'') return false;
  }
  return true;
}

// Whether the resource list reads back as written. Only its unusual names and
// texts can come back otherwise, so only they are written and read back.
bool roundTrips(const CodeResources& resources) {
  CodeResources unusual;
  unusual.identifier = resources.identifier;
  for (const auto& [path, entry] : resources.files) {
    // File entries carry only a hex digest, so only their names can be unusual; symlinks are
    // checked for name and target.
    if (!isPlainText(path) || (entry.isSymlink && !isPlainText(entry.target))) unusual.files.emplace(path, entry);
  }
  // The common case, nothing unusual, writes and parses no XML at all.
  if (unusual.files.empty() && isPlainText(unusual.identifier)) return true;
  auto back = CodeResources::fromXml(unusual.toXml());
  if (!back || back->identifier != unusual.identifier || back->files.size() != unusual.files.size()) return false;
  for (const auto& [path, entry] : unusual.files) {
    auto found = back->files.find(path);
    if (found == back->files.end() || found->second.isSymlink != entry.isSymlink ||
        found->second.target != entry.target) {
      return false;
    }
  }
  return true;
}

SignResult signOne(const fs::path& bundle, const SigningIdentity& identity, const std::string& identifier, bool deep) {
  auto tree = BundleTree::read(bundle);
  if (!tree) return {false, "cannot read the bundle " + bundle.string()};
  // Only outermost nested bundles, in map order; each is signed with its own Info.plist
  // identifier, not the caller's.
  const auto nestedBundles = deep ? tree->nestedBundles() : std::vector<std::string>();
  for (const auto& nested : nestedBundles) {
    // The recursion passes deep as true, so bundles inside nested bundles are signed before their
    // parents.
    SignResult inner = signOne(bundle / nested, identity, BundleIdentifier::of(bundle / nested), true);
    if (!inner.ok) return inner;
  }
  // Read again when nested bundles were signed: their signatures are now
  // part of this bundle.
  if (!nestedBundles.empty()) {
    tree = BundleTree::read(bundle);
    if (!tree) return {false, "cannot read the bundle " + bundle.string()};
  }

  CodeResources resources;
  resources.identifier = identifier;
  std::vector<std::string> filePaths;
  for (const auto& [path, item] : tree->items()) {
    switch (item.kind) {
      case BundleItem::Kind::File:
        filePaths.push_back(path);
        break;
      case BundleItem::Kind::Symlink:
        // Symlinks are listed by their target text only; whether they stay inside is not checked
        // here.
        resources.files[path] = ResourceEntry{true, {}, false, item.target};
        break;
      case BundleItem::Kind::Folder:
        // Folders get no entry of their own, so an empty folder is not covered by the listing.
        break;
      case BundleItem::Kind::Other:
        // A special file aborts signing rather than being left out of the listing.
        return {false, "cannot sign " + (bundle / path).string() + ": not a file, folder or symlink"};
    }
  }
  // Digests are read by index alongside filePaths; an empty one means that file could not be read.
  auto digests = FileHasher::hashAllIn(bundle, filePaths);
  for (size_t i = 0; i < filePaths.size(); ++i) {
    if (!digests[i]) return {false, "cannot read " + (bundle / filePaths[i]).string()};
    const bool executable = tree->items().at(filePaths[i]).executable;
    resources.files.emplace(std::move(filePaths[i]), ResourceEntry{false, std::move(*digests[i]), executable, {}});
  }
  // Checked before signing, so a listing that would not read back is never signed.
  if (!roundTrips(resources)) return {false, "cannot list " + bundle.string() + " (unusual file names?)"};
  std::string xml = resources.toXml();

  CmsSignResult signature = CmsSignature::sign(xml, identity);
  if (!signature.der) return {false, signature.error};

  // Checked after signing and just before writing, so a Contents or signature folder that is a
  // symlink is refused instead of written through.
  if (!isRealFolderOrMissing(bundle / "Contents") || !isRealFolderOrMissing(bundle / kSignatureFolder)) {
    return {false, "the signature folder of " + bundle.string() + " is not a plain folder"};
  }
  std::error_code error;
  fs::create_directories(bundle / kSignatureFolder, error);
  if (error) return {false, "cannot create " + (bundle / kSignatureFolder).string() + ": " + error.message()};
  // CodeResources is written first; if the second write fails, the new listing sits beside the old
  // signature.
  if (!writeAtomically(bundle / kCodeResourcesPath, xml) ||
      !writeAtomically(bundle / kCodeSignaturePath, *signature.der)) {
    return {false, "cannot write the signature of " + bundle.string()};
  }
  return {true, {}};
}

}  // namespace

SignResult CodeSigner::sign(const fs::path& bundle, const SigningIdentity& identity,
                            const std::optional<std::string>& identifier, bool deep) {
  // value_or evaluates its argument, so Info.plist is read even when an identifier is given.
  return signOne(bundle, identity, identifier.value_or(BundleIdentifier::of(bundle)), deep);
}

}  // namespace tools
