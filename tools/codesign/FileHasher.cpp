#include "tools/codesign/FileHasher.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <memory>
#include <thread>

namespace tools {
namespace {

std::string hex(const unsigned char* digest, unsigned length) {
  static const char* digits = "0123456789abcdef";
  std::string text(length * 2, '0');
  for (unsigned i = 0; i < length; ++i) {
    text[2 * i] = digits[digest[i] >> 4];
    text[2 * i + 1] = digits[digest[i] & 15];
  }
  return text;
}

using DigestContext = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

std::optional<std::string> digestOf(EVP_MD_CTX* context, const EVP_MD* md, const void* data, size_t size) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned length = 0;
  if (EVP_DigestInit_ex(context, md, nullptr) != 1) return std::nullopt;
  if (size && EVP_DigestUpdate(context, data, size) != 1) return std::nullopt;
  if (EVP_DigestFinal_ex(context, digest, &length) != 1) return std::nullopt;
  return hex(digest, length);
}

// Measured against openssl here: from 128 KiB the buffer leaves the cache
// before it is hashed.
constexpr size_t kBufferSize = 64u << 10;

// Opens below folderFd with no symlink anywhere on the way and without
// leaving the folder (and without waiting, should a pipe stand there now); kernels without openat2 fall back to refusing a
// symlink as the last part only.
int openBeneath(int folderFd, const char* relative) {
  open_how how{};
  how.flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_BENEATH;
  const long fd = syscall(SYS_openat2, folderFd, relative, &how, sizeof how);
  if (fd >= 0 || (errno != ENOSYS && errno != EPERM)) return static_cast<int>(fd);
  return openat(folderFd, relative, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
}

std::optional<std::string> hashOpen(int fd, EVP_MD_CTX* context, const EVP_MD* md, unsigned char* buffer) {
  struct stat info;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  // Reading stops once the size fstat gave has been read: the read that
  // would only say "end of file" is one system call per file.
  size_t left = static_cast<size_t>(info.st_size);
  bool ok = EVP_DigestInit_ex(context, md, nullptr) == 1;
  while (ok && left > 0) {
    ssize_t got = read(fd, buffer, std::min(kBufferSize, left));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      ok = got == 0;  // the file shrank: what it holds now is hashed
      break;
    }
    left -= static_cast<size_t>(got);
    ok = EVP_DigestUpdate(context, buffer, static_cast<size_t>(got)) == 1;
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned length = 0;
  if (!ok || EVP_DigestFinal_ex(context, digest, &length) != 1) return std::nullopt;
  return hex(digest, length);
}

// Runs open(i) and hashes what it gives, for every i below count, on up to
// eight threads (the calling one among them).
template <typename Open>
std::vector<std::optional<std::string>> hashEach(size_t count, const Open& open) {
  std::vector<std::optional<std::string>> digests(count);
  if (count == 0) return digests;
  unsigned workers = std::clamp<unsigned>(std::thread::hardware_concurrency(), 1, 8);
  workers = static_cast<unsigned>(std::min<size_t>(workers, count));
  std::atomic<size_t> next{0};
  auto work = [&] {
    DigestContext context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    EVP_MD* md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    auto buffer = std::make_unique_for_overwrite<unsigned char[]>(kBufferSize);
    for (size_t i = next.fetch_add(1); i < count; i = next.fetch_add(1)) {
      if (!context || !md) continue;
      const int fd = open(i);
      if (fd < 0) continue;
      digests[i] = hashOpen(fd, context.get(), md, buffer.get());
      close(fd);
    }
    EVP_MD_free(md);
  };
  std::vector<std::thread> threads;
  for (unsigned i = 1; i < workers; ++i) threads.emplace_back(work);
  work();
  for (auto& thread : threads) thread.join();
  return digests;
}

}  // namespace

std::vector<std::optional<std::string>> FileHasher::hashAllIn(const std::filesystem::path& root,
                                                              const std::vector<std::string>& relativePaths) {
  const int rootFd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (rootFd < 0) return std::vector<std::optional<std::string>>(relativePaths.size());
  auto digests = hashEach(relativePaths.size(), [&](size_t i) { return openBeneath(rootFd, relativePaths[i].c_str()); });
  close(rootFd);
  return digests;
}

std::vector<std::optional<std::string>> FileHasher::hashAll(const std::vector<std::filesystem::path>& paths) {
  return hashEach(paths.size(), [&](size_t i) { return open(paths[i].c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC); });
}

std::optional<std::string> FileHasher::hashFile(const std::filesystem::path& path) { return hashAll({path}).front(); }

std::string FileHasher::hashBytes(const void* data, size_t size) {
  DigestContext context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  return digestOf(context.get(), EVP_sha256(), data, size).value_or(std::string());
}

}  // namespace tools
