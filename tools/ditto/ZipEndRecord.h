#pragma once

// How many entries a zip archive's central directory says it holds, read
// from its end record (and the ZIP64 end record it points to) before the
// archive library is let near the file: the library reads every directory
// entry into memory at the first header, so a bound on the count must come
// before it.
//
// Every end-record signature in the archive's last 64 KiB is read (the
// library settles on one of them), and the largest count any of them
// declares is the answer; zero when none is found (the library then reads
// the archive as a stream, which holds nothing per entry).
//
// Threads: any thread; calls share no state.

#include <cstdint>
#include <optional>

namespace tools {

class ZipEndRecord {
 public:
  // None when the file cannot be read.
  static std::optional<std::uint64_t> declaredEntries(int fd);
};

}  // namespace tools
