#pragma once

// Verifies a bundle's signature (see CodeSigner.h for its shape). Passes only
// when every check holds:
// - the signature folder holds CodeResources and CodeSignature as plain files;
// - the CMS signature over CodeResources is valid and chains to the anchor;
// - CodeResources parses, and every entry it lists exists with the listed
//   kind, SHA-256, executable bit or symlink target;
// - strict: nothing unlisted exists (the signature folder holds nothing else,
//   and nothing but files, folders and symlinks anywhere), and no symlink
//   resolves to a place outside the bundle;
// - deep: every nested bundle (*.app, *.bundle, *.framework) passes the same
//   checks on its own (the requirement applies to the outer bundle only);
// - the requirement, when given, is satisfied.
// On failure, `error` says which check failed first.
//
// Threads: any thread.

#include <filesystem>
#include <optional>
#include <string>

#include "tools/codesign/CodeRequirement.h"

namespace tools {

struct VerifyOptions {
  bool deep = false;
  bool strict = false;
  std::optional<CodeRequirement> requirement;
  std::string anchorPem;  // the certificates trusted as anchors, PEM text
};

struct VerifyResult {
  bool ok = false;
  std::string error;
};

class CodeVerifier {
 public:
  static VerifyResult verify(const std::filesystem::path& bundle, const VerifyOptions& options);
};

}  // namespace tools
