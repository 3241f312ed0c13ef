#pragma once

// A whole regular file mapped read-only into memory for as long as the object
// lives. An empty file maps to size() 0 with a non-null data().
//
// The mapping is private and read-only: a writer that truncates the file
// while it is mapped can still fault a reader, so callers map files they own
// (a finished download, a staged archive).
//
// Thread rules: immutable once made; any thread.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

class MappedFile {
 public:
  // The file at path mapped, or none when it is missing, not a regular file
  // or cannot be read.
  static std::optional<MappedFile> open(const std::string& path);

  MappedFile(MappedFile&& other) noexcept;
  MappedFile& operator=(MappedFile&& other) noexcept;
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  ~MappedFile();

  const uint8_t* data() const { return data_; }
  size_t size() const { return size_; }
  std::string_view bytes() const { return {reinterpret_cast<const char*>(data_), size_}; }

 private:
  MappedFile(const uint8_t* data, size_t size, bool mapped) : data_(data), size_(size), mapped_(mapped) {}
  void release();

  const uint8_t* data_ = nullptr;
  size_t size_ = 0;
  bool mapped_ = false;
};

}  // namespace platform
