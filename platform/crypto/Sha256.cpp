#include "platform/crypto/Sha256.h"

#include <openssl/evp.h>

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

std::string Sha256::hex(const Digest& digest) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(digest.size() * 2);
  for (uint8_t byte : digest) {
    text += kDigits[byte >> 4];
    text += kDigits[byte & 0x0F];
  }
  return text;
}

}  // namespace platform
