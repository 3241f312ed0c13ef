#pragma once

// SHA-256 over bytes, through OpenSSL's EVP interface: incrementally
// (update any number of times, then finish once) or in one call.
//
// Thread rules: an instance belongs to one thread at a time; the static
// functions may be called from any thread.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

class Sha256 {
 public:
  using Digest = std::array<uint8_t, 32>;

  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(const void* data, size_t size);
  void update(std::string_view bytes) { update(bytes.data(), bytes.size()); }
  // The digest of everything given so far. Calling it twice is a
  // programming error; update after finish starts nothing new.
  Digest finish();

  static Digest hash(const void* data, size_t size);
  static Digest hash(std::string_view bytes) { return hash(bytes.data(), bytes.size()); }
  // The digest of a regular file's content, read through a buffer small
  // enough to stay in the processor's cache between the copy out of the page
  // cache and the hashing (faster here than mapping the file, whose first
  // touch of every page faults, and than larger buffers); none when the file
  // is missing, not a regular file or cannot be read. Blocks the caller.
  static std::optional<Digest> hashFile(const std::string& path);
  // The same from an open descriptor, from its current offset to its end;
  // the descriptor stays open.
  static std::optional<Digest> hashDescriptor(int fd);

  // The 64-character lower-case hexadecimal text of a digest.
  static std::string hex(const Digest& digest);

 private:
  struct Context;
  std::unique_ptr<Context> context_;
  bool finished_ = false;
};

}  // namespace platform
