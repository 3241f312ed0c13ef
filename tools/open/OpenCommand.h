#pragma once

// The open command line: `open PATH` starts the application bundle at PATH
// detached (see BundleLauncher.h) and returns at once. Returns the exit
// status: 0 once the program has started, 1 when it cannot be, 2 for a usage
// error; the reason of a failure goes to standard error.
//
// Threads: any thread.

#include <string>
#include <vector>

namespace tools {

class OpenCommand {
 public:
  static int run(const std::vector<std::string>& arguments);
};

}  // namespace tools
