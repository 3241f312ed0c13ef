/*
 * Reads the file's tail, long enough to hold an end record behind the longest comment plus the
 * ZIP64 locator before it, and checks every offset for an end-record signature. Each match
 * contributes both of its 16-bit entry counts. When a locator sits right before the match, the
 * ZIP64 end record it points to contributes its two 64-bit counts, and the largest value seen is
 * returned.
 */
#include "tools/ditto/ZipEndRecord.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

namespace tools {
namespace {

constexpr size_t kEndRecordSize = 22;
constexpr size_t kLocatorSize = 20;
constexpr size_t kZip64EndRecordSize = 56;
constexpr size_t kLongestComment = 0xFFFF;

// Reads little-endian: bytes 0x34, 0x12 with size 2 give 0x1234.
std::uint64_t little(const unsigned char* bytes, int size) {
  std::uint64_t value = 0;
  for (int i = size - 1; i >= 0; --i) value = (value << 8) | bytes[i];
  return value;
}

bool readAt(int fd, unsigned char* into, size_t size, off_t offset) {
  while (size > 0) {
    ssize_t got = ::pread(fd, into, size, offset);
    if (got < 0 && errno == EINTR) continue;
    // Reaching end of file before size bytes arrive counts as failure.
    if (got <= 0) return false;
    into += got;
    size -= static_cast<size_t>(got);
    offset += got;
  }
  return true;
}

bool hasSignature(const unsigned char* at, unsigned char third, unsigned char fourth) {
  return at[0] == 'P' && at[1] == 'K' && at[2] == third && at[3] == fourth;
}

}  // namespace

std::optional<std::uint64_t> ZipEndRecord::declaredEntries(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return std::nullopt;
  const auto fileSize = static_cast<std::uint64_t>(info.st_size);
  if (fileSize < kEndRecordSize) return 0;
  const size_t tailSize =
      static_cast<size_t>(std::min<std::uint64_t>(fileSize, kEndRecordSize + kLongestComment + kLocatorSize));
  const auto tailStart = static_cast<off_t>(fileSize - tailSize);
  std::vector<unsigned char> tail(tailSize);
  if (!readAt(fd, tail.data(), tail.size(), tailStart)) return std::nullopt;

  std::uint64_t most = 0;
  for (size_t at = 0; at + kEndRecordSize <= tail.size(); ++at) {
    const unsigned char* record = tail.data() + at;
    if (!hasSignature(record, 5, 6)) continue;
    most = std::max({most, little(record + 8, 2), little(record + 10, 2)});
    // The locator occupies the 20 bytes right before the end record, and its field at offset 8
    // says where the ZIP64 record starts.
    if (at < kLocatorSize || !hasSignature(record - kLocatorSize, 6, 7)) continue;
    const std::uint64_t zip64At = little(record - kLocatorSize + 8, 8);
    unsigned char zip64[kZip64EndRecordSize];
    // The bound is written as zip64At > fileSize - 56 so that it cannot overflow. A record that
    // would run past the end of the file is skipped.
    if (fileSize < kZip64EndRecordSize || zip64At > fileSize - kZip64EndRecordSize ||
        !readAt(fd, zip64, sizeof zip64, static_cast<off_t>(zip64At)) || !hasSignature(zip64, 6, 6))
      continue;
    most = std::max({most, little(zip64 + 24, 8), little(zip64 + 32, 8)});
  }
  return most;
}

}  // namespace tools
