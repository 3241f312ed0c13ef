#pragma once

// Signs a bundle folder. With `deep`, nested bundles (*.app, *.bundle,
// *.framework) are signed first, each with its own signature (inside out);
// without it they are listed as they stand, so they must be signed already
// for a deep verification to pass. Then the bundle itself gets
//   Contents/_CodeSignature/CodeResources   every file (SHA-256, executable
//                                            bit) and symlink (target) of the
//                                            bundle, and the identifier
//   Contents/_CodeSignature/CodeSignature   a detached CMS signature over the
//                                            bytes of CodeResources
// each through a temporary file renamed into place.
//
// The identifier is the given one, else the bundle's CFBundleIdentifier from
// Contents/Info.plist, else the folder's name without its extension. Nested
// bundles always use their own.
//
// Threads: any thread.

#include <filesystem>
#include <optional>
#include <string>

#include "tools/codesign/CmsSignature.h"

namespace tools {

struct SignResult {
  bool ok = false;
  std::string error;
};

class CodeSigner {
 public:
  static SignResult sign(const std::filesystem::path& bundle, const SigningIdentity& identity,
                         const std::optional<std::string>& identifier = std::nullopt, bool deep = false);
};

}  // namespace tools
