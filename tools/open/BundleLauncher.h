#pragma once

// Starts an application bundle the way the desktop's opener would: the
// program named by CFBundleExecutable in Contents/Info.plist (XML or binary),
// found under Contents/Linux, started detached from the caller: in a session
// of its own, with standard input, output and error on /dev/null and no other
// descriptor of the caller, and never waited for.
//
// The executable name must be a plain file name (no "/", not "." or ".."),
// naming a regular, executable file.
//
// Threads: any thread.

#include <filesystem>
#include <optional>
#include <string>

namespace tools {

struct LaunchResult {
  bool ok = false;
  std::string error;
  int pid = 0;  // of the started program, on success
};

class BundleLauncher {
 public:
  // The absolute path of the bundle's executable, or the reason there is none.
  static std::optional<std::filesystem::path> executableOf(const std::filesystem::path& bundle, std::string& error);

  static LaunchResult launch(const std::filesystem::path& bundle);
};

}  // namespace tools
