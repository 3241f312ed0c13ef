/*
 * Verifies a bundle through verifyOne, which reads the bundle tree and the signature folder,
 * checks the CMS signature over the raw CodeResources bytes before parsing them, then compares
 * every listed entry with the tree and hashes the listed files last, so the cheaper kind and bit
 * checks fail first. With deep, verifyOne recurses into nested bundles after the outer one passes;
 * only the outermost call, which verify marks, checks the requirement.
 */
#include "tools/codesign/CodeVerifier.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "tools/codesign/BundleTree.h"
#include "tools/codesign/CmsSignature.h"
#include "tools/codesign/CodeResources.h"
#include "tools/codesign/FileHasher.h"

namespace tools {
namespace {

namespace fs = std::filesystem;

// Owns one descriptor and closes it on destruction unless release handed it on; copying is deleted
// so it is never closed twice.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

// A 256 MiB cap per signature file, checked against fstat's size and again while reading, since
// the file may grow in between.
constexpr size_t kMaxSignatureFile = 256u << 20;

// Reads a regular file named directly in folderFd, refusing symlinks and oversized files; a read
// interrupted by a signal is retried, and any other read error gives none.
std::optional<std::string> readPlainFile(int folderFd, const char* name) {
  Fd fd(openat(folderFd, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  struct stat info;
  if (fd.get() < 0 || fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) ||
      static_cast<size_t>(info.st_size) > kMaxSignatureFile) {
    return std::nullopt;
  }
  std::string bytes;
  char buffer[65536];
  for (;;) {
    ssize_t got = read(fd.get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::nullopt;
    if (got == 0) break;
    bytes.append(buffer, static_cast<size_t>(got));
    if (bytes.size() > kMaxSignatureFile) return std::nullopt;
  }
  return bytes;
}

struct SignatureFiles {
  std::string resources;
  std::string signature;
  std::vector<std::string> otherNames;  // anything else in the signature folder
};

// Opens Contents/_CodeSignature one folder at a time without following a symlink.
std::optional<SignatureFiles> readSignatureFolder(const fs::path& bundle) {
  Fd root(open(bundle.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (root.get() < 0) return std::nullopt;
  Fd contents(openat(root.get(), "Contents", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (contents.get() < 0) return std::nullopt;
  Fd folder(openat(contents.get(), "_CodeSignature", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (folder.get() < 0) return std::nullopt;
  SignatureFiles files;
  auto resources = readPlainFile(folder.get(), "CodeResources");
  auto signature = readPlainFile(folder.get(), "CodeSignature");
  if (!resources || !signature) return std::nullopt;
  files.resources = std::move(*resources);
  files.signature = std::move(*signature);
  // fdopendir takes over the descriptor, which closedir then closes, so Fd must give it up first.
  DIR* dir = fdopendir(folder.release());
  if (!dir) return std::nullopt;
  while (dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    // Every other name is kept so strict mode can reject extras in the signature folder.
    if (name != "." && name != ".." && name != "CodeResources" && name != "CodeSignature") {
      files.otherNames.push_back(name);
    }
  }
  closedir(dir);
  return files;
}

VerifyResult fail(const fs::path& bundle, const std::string& why) { return {false, bundle.string() + ": " + why}; }

VerifyResult verifyOne(const fs::path& bundle, const VerifyOptions& options, bool outermost) {
  auto tree = BundleTree::read(bundle);
  if (!tree) return fail(bundle, "not a readable bundle folder");
  auto files = readSignatureFolder(bundle);
  if (!files) return fail(bundle, "code object is not signed (no readable Contents/_CodeSignature)");
  if (options.strict && !files->otherNames.empty()) {
    return fail(bundle, "unexpected item in the signature folder: " + files->otherNames.front());
  }

  // Parsing comes after this check, so it only ever sees bytes the signer covered.
  CmsVerifyResult cms = CmsSignature::verify(files->signature, files->resources, options.anchorPem);
  if (!cms.ok) return fail(bundle, cms.error);
  std::string problem;
  auto resources = CodeResources::fromXml(files->resources, problem);
  if (!resources) return fail(bundle, "the resource list is malformed: " + problem);

  // Nested bundles pass outermost as false, so only the outer bundle's identifier and leaf
  // organizational units meet the requirement.
  if (outermost && options.requirement) {
    SignatureFacts facts{true, resources->identifier, cms.leafOrganizationalUnits};
    if (!options.requirement->isSatisfiedBy(facts)) return fail(bundle, "does not satisfy its designated requirement");
  }

  const auto& items = tree->items();
  std::vector<std::string> toHash;
  for (const auto& [path, entry] : resources->files) {
    auto found = items.find(path);
    if (found == items.end()) return fail(bundle, "file missing: " + path);
    const BundleItem& item = found->second;
    if (entry.isSymlink) {
      if (item.kind != BundleItem::Kind::Symlink || item.target != entry.target) {
        return fail(bundle, "symlink modified: " + path);
      }
    } else {
      if (item.kind != BundleItem::Kind::File || item.executable != entry.executable) {
        return fail(bundle, "file modified: " + path);
      }
      // Queued in the order the digests come back below, which pairs them by position.
      toHash.push_back(path);
    }
  }
  // Folders are skipped because the resource list names only files and symlinks; any other
  // non-folder the list lacks counts as added.
  if (options.strict) {
    for (const auto& [path, item] : items) {
      if (item.kind == BundleItem::Kind::Folder) continue;
      if (item.kind == BundleItem::Kind::Other) return fail(bundle, "unsupported file type: " + path);
      if (!resources->files.count(path)) return fail(bundle, "file added: " + path);
      if (item.kind == BundleItem::Kind::Symlink && !tree->symlinkStaysInside(path)) {
        return fail(bundle, "symlink points outside the bundle: " + path);
      }
    }
  }

  auto digests = FileHasher::hashAllIn(bundle, toHash);
  for (size_t i = 0; i < toHash.size(); ++i) {
    // A digest of none, for a file that could not be opened or is not regular, fails the same as a
    // mismatch.
    if (!digests[i] || *digests[i] != resources->files.at(toHash[i]).sha256) {
      return fail(bundle, "file modified: " + toHash[i]);
    }
  }

  // The first failing nested bundle's result is returned unchanged, its error already naming that
  // nested bundle's path.
  if (options.deep) {
    for (const auto& nested : tree->nestedBundles()) {
      VerifyResult inner = verifyOne(bundle / nested, options, false);
      if (!inner.ok) return inner;
    }
  }
  return {true, {}};
}

}  // namespace

VerifyResult CodeVerifier::verify(const fs::path& bundle, const VerifyOptions& options) {
  return verifyOne(bundle, options, true);
}

}  // namespace tools
