#pragma once

// Owning handles for libarchive readers and writers, and the text of an
// archive's last error, shared by the zip creator and extractor.
//
// Thread rules: a handle belongs to the thread using it, as libarchive asks.

#include <archive.h>

#include <memory>
#include <string>

namespace tools {

using ReadArchive = std::unique_ptr<archive, decltype(&archive_read_free)>;
using WriteArchive = std::unique_ptr<archive, decltype(&archive_write_free)>;

// The archive's error text, or fallback when it has none.
inline std::string archiveMessage(archive* handle, const char* fallback) {
  const char* message = archive_error_string(handle);
  return message ? message : fallback;
}

}  // namespace tools
