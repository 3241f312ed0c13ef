#pragma once

// Flushing to disk, so that what a later step records (a marker file, a
// rename) cannot survive a power cut without the data it stands for.
//
// Threads: any thread; nothing is shared between calls.

#include <string>

namespace tools {

class DiskFlush {
 public:
  // Flushes one item, a regular file or a folder (a folder's own entries, not
  // what is in them), without following a final link. False when it cannot
  // be opened or the flush fails.
  static bool flushItem(const std::string& path);
  // Flushes every regular file and folder under path and path itself, each
  // folder after everything in it, so that the folder that names an entry
  // reaches the disk after the entry. Links are neither followed nor flushed
  // (their folder holds them), other mounts are not entered, and the walk
  // keeps only a few folders open whatever the depth. False at the first
  // item that cannot be read or flushed.
  static bool flushTree(const std::string& path);
};

}  // namespace tools
