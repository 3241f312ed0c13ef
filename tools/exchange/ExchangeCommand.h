#pragma once

// The exchange command line, the bundled helper of the updater's swap script:
//
//   exchange FIRST SECOND      puts each of the two items at the other's path
//                              in one step (no instant without either), then
//                              flushes the folders holding them to disk.
//   exchange --flush PATH...   flushes each item (a folder: only its entries).
//   exchange --flush-tree PATH flushes everything under PATH, files first,
//                              each folder after what it holds.
//
// Exit status: 0 done; 1 failed (nothing exchanged); 2 usage error; 3 the
// file system (or the kernel) cannot exchange the two in one step and
// nothing was changed, so the caller may fall back to two renames. The
// reason of a failure goes to standard error.
//
// Threads: any thread.

#include <string>
#include <vector>

namespace tools {

class ExchangeCommand {
 public:
  static constexpr int kCannotExchange = 3;

  static int run(const std::vector<std::string>& arguments);
};

}  // namespace tools
