/*
 * Checks for exactly one non-empty argument, launches it as a bundle, and maps the result to exit
 * status 0 or 1, or 2 for usage.
 */
#include "tools/open/OpenCommand.h"

#include <cstdio>

#include "tools/open/BundleLauncher.h"

namespace tools {

int OpenCommand::run(const std::vector<std::string>& arguments) {
  if (arguments.size() != 1 || arguments.front().empty()) {
    std::fputs("usage: open PATH\n", stderr);
    return 2;
  }
  LaunchResult result = BundleLauncher::launch(arguments.front());
  if (!result.ok) std::fprintf(stderr, "open: %s\n", result.error.c_str());
  return result.ok ? 0 : 1;
}

}  // namespace tools
