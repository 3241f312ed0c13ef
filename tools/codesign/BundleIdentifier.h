#pragma once

// The identifier a bundle signs with when none is given: its
// CFBundleIdentifier from Contents/Info.plist (XML or binary), else the
// folder's name without its extension.
//
// Threads: any thread.

#include <filesystem>
#include <string>

namespace tools {

class BundleIdentifier {
 public:
  static std::string of(const std::filesystem::path& bundle);
};

}  // namespace tools
