#include "tools/codesign/FileHasher.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/mman.h>
#include <sys/stat.h>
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

// Files up to this size are read through a small buffer of the worker's own:
// mapping and unmapping costs more than copying them, and every unmap in a
// process with several threads interrupts the others.
constexpr size_t kReadLimit = 4u << 20;
constexpr size_t kBufferSize = 256u << 10;

std::optional<std::string> hashWith(EVP_MD_CTX* context, const EVP_MD* md, const std::filesystem::path& path,
                                    unsigned char* buffer) {
  int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat info;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(fd);
    return std::nullopt;
  }
  size_t size = static_cast<size_t>(info.st_size);
  if (size <= kReadLimit) {
    bool ok = EVP_DigestInit_ex(context, md, nullptr) == 1;
    while (ok) {
      ssize_t got = read(fd, buffer, kBufferSize);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        ok = got == 0;
        break;
      }
      ok = EVP_DigestUpdate(context, buffer, static_cast<size_t>(got)) == 1;
    }
    close(fd);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    if (!ok || EVP_DigestFinal_ex(context, digest, &length) != 1) return std::nullopt;
    return hex(digest, length);
  }
  void* mapped = mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
  close(fd);
  if (mapped == MAP_FAILED) return std::nullopt;
  auto digest = digestOf(context, md, mapped, size);
  munmap(mapped, size);
  return digest;
}

}  // namespace

std::vector<std::optional<std::string>> FileHasher::hashAll(const std::vector<std::filesystem::path>& paths) {
  std::vector<std::optional<std::string>> digests(paths.size());
  if (paths.empty()) return digests;
  unsigned workers = std::clamp<unsigned>(std::thread::hardware_concurrency(), 1, 8);
  workers = std::min<unsigned>(workers, static_cast<unsigned>(paths.size()));
  std::atomic<size_t> next{0};
  auto work = [&] {
    DigestContext context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    EVP_MD* md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    auto buffer = std::make_unique_for_overwrite<unsigned char[]>(kBufferSize);
    for (size_t i = next.fetch_add(1); i < paths.size(); i = next.fetch_add(1)) {
      if (context && md) digests[i] = hashWith(context.get(), md, paths[i], buffer.get());
    }
    EVP_MD_free(md);
  };
  std::vector<std::thread> threads;
  for (unsigned i = 1; i < workers; ++i) threads.emplace_back(work);
  work();
  for (auto& thread : threads) thread.join();
  return digests;
}

std::optional<std::string> FileHasher::hashFile(const std::filesystem::path& path) { return hashAll({path}).front(); }

std::string FileHasher::hashBytes(const void* data, size_t size) {
  DigestContext context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  return digestOf(context.get(), EVP_sha256(), data, size).value_or(std::string());
}

}  // namespace tools
