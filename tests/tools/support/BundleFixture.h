#pragma once

// Small application bundles made at test time:
//   <root>/Contents/Info.plist                 XML: CFBundleIdentifier, CFBundleVersion, CFBundleExecutable
//   <root>/Contents/Linux/<executable>         a /bin/sh script (mode 0755)
//   <root>/Contents/Resources/main.jsbundle    a few bytes
//   <root>/Contents/Resources/Current -> .     a relative symlink inside the bundle
//   <root>/Contents/Resources/TolvarinChime.bundle/Contents/Resources/opening.wav   a nested bundle
// and signing them with the build's development PKI through the real codesign tool.

#include <filesystem>
#include <string>
#include <vector>

namespace tools_test {

struct BundleLayout {
  std::string identifier = "com.tolvarin.mac";
  std::string version = "42";
  std::string executable = "Tolvarin";
  std::string script = "#!/bin/sh\nexit 0\n";
  bool nestedBundle = true;
};

void makeBundle(const std::filesystem::path& root, const BundleLayout& layout = {});

// Which development identity signs.
enum class Signer { Team, OtherTeam, Untrusted, TeamWithoutChain };

// The codesign --sign arguments (without the path) for a signer.
std::vector<std::string> signArguments(Signer signer);

}  // namespace tools_test
