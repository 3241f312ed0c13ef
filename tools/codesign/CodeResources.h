#pragma once

// The resource list a signature covers, stored as an XML property list:
//   <dict>
//     <key>identifier</key> <string>com.example.app</string>
//     <key>files</key>
//     <dict>
//       <key>Contents/Linux/App</key>
//       <dict> <key>sha256</key><string>hex</string> <key>executable</key><true/> </dict>
//       <key>Contents/Current</key>
//       <dict> <key>symlink</key><string>Resources</string> </dict>
//     </dict>
//   </dict>
// Parsing is strict: anything else in the shape is refused, and so is a text
// holding a NUL character.
//
// Threads: any thread; a value type.

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace tools {

struct ResourceEntry {
  bool isSymlink = false;
  std::string sha256;  // files: lower-case hex
  bool executable = false;
  std::string target;  // symlinks
};

class CodeResources {
 public:
  std::string identifier;
  std::map<std::string, ResourceEntry> files;

  std::string toXml() const;
  static std::optional<CodeResources> fromXml(std::string_view bytes);
  // The same, saying why a list is refused.
  static std::optional<CodeResources> fromXml(std::string_view bytes, std::string& problem);
};

}  // namespace tools
