#pragma once

// What one unpacking may write at most: file bytes, entries, and components
// of an entry's path. Past any of them the archive is refused whole. The
// tool uses the values fixed at build time.

#include <tolvarin/BuildConfig.h>

#include <cstddef>
#include <cstdint>

namespace tools {

struct UnpackLimits {
  std::uint64_t maxBytes = tolvarin::config::kUnpackMaxBytes;
  std::uint64_t maxEntries = tolvarin::config::kUnpackMaxEntries;
  std::size_t maxDepth = tolvarin::config::kUnpackMaxDepth;
};

}  // namespace tools
