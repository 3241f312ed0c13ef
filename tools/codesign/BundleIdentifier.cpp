/*
 * Reads CFBundleIdentifier from the bundle's Contents/Info.plist and falls back to the bundle
 * folder's stem when that key is missing, not text or empty.
 */
#include "tools/codesign/BundleIdentifier.h"

#include "platform/foundation/PlistValue.h"

namespace tools {

std::string BundleIdentifier::of(const std::filesystem::path& bundle) {
  std::string identifier;
  if (const auto info = platform::PlistValue::dictionaryFromFile((bundle / "Contents/Info.plist").string())) {
    if (auto found = info->find("CFBundleIdentifier"); found != info->end()) {
      identifier = found->second.stringValue().value_or("");
    }
  }
  if (identifier.empty()) {
    std::filesystem::path name = bundle.lexically_normal();
    // A trailing slash leaves an empty filename, so the parent is used: "Foo.app/" gives stem
    // "Foo".
    if (name.filename().empty()) name = name.parent_path();
    identifier = name.stem().string();
  }
  return identifier;
}

}  // namespace tools
