#pragma once

// The ditto command line:
//   ditto -x -k ARCHIVE DEST                  unpack a zip archive into DEST
//   ditto -c -k [--keepParent] SRC ARCHIVE    pack SRC into a zip archive
// Returns the process exit status (0 on success, 1 on failure, 2 on a usage
// error) and writes a one-line reason to standard error on failure.
//
// Threads: any thread.

#include <string>
#include <vector>

namespace tools {

class DittoCommand {
 public:
  static int run(const std::vector<std::string>& arguments);
};

}  // namespace tools
