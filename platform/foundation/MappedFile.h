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
#include <functional>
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

  // How visitInOrder() walks a mapping; the defaults suit digests of large
  // downloads.
  struct Walk {
    size_t piece = size_t{1} << 20;           // bytes handed to one call of the visitor
    size_t companionFrom = size_t{64} << 20;  // mappings at least this large get a companion
    size_t window = size_t{32} << 20;         // how far the companion runs ahead of the visitor
  };

  // Calls visit with consecutive pieces of the mapping, front to back, on the
  // calling thread, and returns once every byte was visited (an empty file
  // makes no call). The first touch of each page of a fresh mapping is
  // expensive (a fault, and on virtual machines far more than the reading
  // itself), so for large mappings a companion thread touches the pages a
  // window ahead of the visitor: that cost is then paid beside the visitor's
  // work instead of inside it.
  // Thread rules: any thread; blocks the caller.
  void visitInOrder(const std::function<void(const uint8_t* data, size_t size)>& visit) const {
    visitInOrder(visit, Walk{});
  }
  void visitInOrder(const std::function<void(const uint8_t* data, size_t size)>& visit, const Walk& walk) const;

 private:
  MappedFile(const uint8_t* data, size_t size, bool mapped) : data_(data), size_(size), mapped_(mapped) {}
  void release();

  const uint8_t* data_ = nullptr;
  size_t size_ = 0;
  bool mapped_ = false;
};

}  // namespace platform
