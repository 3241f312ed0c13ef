/*
 * Converts between bytes and single-line standard Base64 through OpenSSL's block functions. Input
 * is processed in chunks because those functions take int lengths. decode first checks the length
 * and the alphabet itself, then trims the padding bytes from the result.
 */
#include "platform/foundation/Base64.h"

#include <openssl/evp.h>

namespace platform {

namespace {
bool isAlphabet(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}
}  // namespace

std::string Base64::encode(std::string_view bytes) { return encode(bytes.data(), bytes.size()); }

std::string Base64::encode(const void* data, size_t size) {
  std::string out;
  const auto* input = static_cast<const unsigned char*>(data);
  // EVP_EncodeBlock takes an int length: go in chunks of whole 3-byte groups.
  constexpr size_t kChunk = 3 * (1 << 20);
  // For example, 5 bytes need (5 + 2) / 3 * 4 = 8 characters.
  out.reserve((size + 2) / 3 * 4);
  for (size_t offset = 0; offset < size; offset += kChunk) {
    size_t length = std::min(kChunk, size - offset);
    size_t start = out.size();
    // The extra byte makes room for the terminating NUL that EVP_EncodeBlock writes; the resize
    // below drops it.
    out.resize(start + (length + 2) / 3 * 4 + 1);
    int written =
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data() + start), input + offset, static_cast<int>(length));
    out.resize(start + static_cast<size_t>(written));
  }
  return out;
}

std::optional<std::string> Base64::decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  size_t padding = 0;
  // Padding counts one or two trailing "=". For 8 characters ending in "==", the loop below checks
  // the first 6 against the alphabet.
  if (!text.empty() && text.back() == '=') padding = text.size() >= 2 && text[text.size() - 2] == '=' ? 2 : 1;
  // Empty text passes with padding 0 and decodes to an empty string.
  for (size_t i = 0; i < text.size() - padding; ++i)
    if (!isAlphabet(text[i])) return std::nullopt;

  std::string out;
  // 4 MiB is a multiple of 4, and padding can only sit at the end, so only the last chunk has any.
  constexpr size_t kChunk = 4 * (1 << 20);
  out.reserve(text.size() / 4 * 3);
  for (size_t offset = 0; offset < text.size(); offset += kChunk) {
    size_t length = std::min(kChunk, text.size() - offset);
    size_t start = out.size();
    out.resize(start + length / 4 * 3);
    int written =
        EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data() + start),
                        reinterpret_cast<const unsigned char*>(text.data() + offset), static_cast<int>(length));
    if (written < 0) return std::nullopt;
    out.resize(start + static_cast<size_t>(written));
  }
  // EVP_DecodeBlock counts padding as zero bytes.
  out.resize(out.size() - padding);
  // For 8 characters ending in "==", 6 bytes are written and 2 are trimmed, leaving 4.
  return out;
}

}  // namespace platform
