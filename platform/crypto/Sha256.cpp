/*
 * Computes SHA-256 through OpenSSL's EVP interface. A Sha256 object takes data through update and
 * gives the digest once from finish; after that, neither may be called again. hash wraps this for
 * one buffer. hashFile opens a regular file, and hashDescriptor reads it in 64 KiB chunks to its
 * end. hex spells a digest in lowercase.
 */
#include "platform/crypto/Sha256.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/dispatch/Assert.h"

namespace platform {

struct Sha256::Context {
  EVP_MD_CTX* md = nullptr;
  ~Context() { EVP_MD_CTX_free(md); }
};

Sha256::Sha256() : context_(std::make_unique<Context>()) {
  context_->md = EVP_MD_CTX_new();
  // Allocation failure of a few bytes is not recoverable here.
  TV_ASSERT(context_->md, "EVP_MD_CTX_new failed");
  EVP_DigestInit_ex(context_->md, EVP_sha256(), nullptr);
}

Sha256::~Sha256() = default;

void Sha256::update(const void* data, size_t size) {
  TV_ASSERT(!finished_, "update after finish");
  // Empty input changes nothing, so the call into OpenSSL is skipped, and data may then be null.
  if (size == 0) return;
  EVP_DigestUpdate(context_->md, data, size);
}

Sha256::Digest Sha256::finish() {
  TV_ASSERT(!finished_, "finish called twice");
  finished_ = true;
  Digest digest{};
  unsigned int length = 0;
  EVP_DigestFinal_ex(context_->md, digest.data(), &length);
  return digest;
}

Sha256::Digest Sha256::hash(const void* data, size_t size) {
  Sha256 sha;
  sha.update(data, size);
  return sha.finish();
}

namespace {
// Measured here against `openssl dgst`: 64 KiB is the fastest; from 128 KiB
// the buffer leaves the cache before it is hashed and reading is a quarter
// slower.
constexpr size_t kReadBuffer = 64u << 10;
}  // namespace

std::optional<Sha256::Digest> Sha256::hashDescriptor(int fd) {
  auto buffer = std::make_unique_for_overwrite<uint8_t[]>(kReadBuffer);
  Sha256 sha;
  for (;;) {
    const ssize_t got = ::read(fd, buffer.get(), kReadBuffer);
    // A read cut short by a signal is retried; any other error gives no digest, so a partial hash
    // is never returned.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::nullopt;
    if (got == 0) break;
    sha.update(buffer.get(), static_cast<size_t>(got));
  }
  return sha.finish();
}

std::optional<Sha256::Digest> Sha256::hashFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat info;
  std::optional<Digest> digest;
  // Directories, pipes and devices give nullopt; the descriptor is closed on every path, whether
  // hashing ran or not.
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    digest = hashDescriptor(fd);
  }
  ::close(fd);
  return digest;
}

std::string Sha256::hex(const Digest& digest) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(digest.size() * 2);
  for (uint8_t byte : digest) {
    // High nibble first: the byte 0x3a gives '3' then 'a', so each byte is two characters.
    text += kDigits[byte >> 4];
    text += kDigits[byte & 0x0F];
  }
  return text;
}

}  // namespace platform
