/*
 * Builds an application bundle on disk from a BundleLayout and maps each Signer to the codesign
 * arguments that sign with the development PKI constants. makeBundle writes the property list, the
 * executable script (made executable), a resource file, a symlink and, if asked, a nested bundle.
 * signArguments supplies the part of a codesign command that comes before the bundle path.
 */
#include "tests/tools/support/BundleFixture.h"

#include <tolvarin/TestPki.h>

#include "tests/support/TempDir.h"

namespace tools_test {

void makeBundle(const std::filesystem::path& root, const BundleLayout& layout) {
  using testing_support::writeFile;
  // The identifier, version and executable name are spliced into the XML exactly as given, and the
  // same executable name also becomes the script's file name under Contents/Linux.
  writeFile(
      root / "Contents/Info.plist",
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
      "<plist version=\"1.0\">\n<dict>\n"
      "  <key>CFBundleIdentifier</key><string>" +
          layout.identifier +
          "</string>\n"
          "  <key>CFBundleVersion</key><string>" +
          layout.version +
          "</string>\n"
          "  <key>CFBundleExecutable</key><string>" +
          layout.executable + "</string>\n</dict>\n</plist>\n");
  writeFile(root / "Contents/Linux" / layout.executable, layout.script);
  // Mode 0755 is what lets the open tool start the script, and OpenToolTests clears it to 0644 to
  // get a launch failure.
  std::filesystem::permissions(root / "Contents/Linux" / layout.executable, std::filesystem::perms(0755));
  writeFile(root / "Contents/Resources/main.jsbundle", "AppRegistry.registerComponent('main', () => null);\n");
  // The link target "." resolves to Resources itself, so a walker that follows symlinks would loop
  // back into the same folder.
  std::filesystem::create_directory_symlink(".", root / "Contents/Resources/Current");
  // A layout with nestedBundle false, as markerBundle in OpenToolTests uses, has no
  // TolvarinChime.bundle at all.
  if (layout.nestedBundle) {
    writeFile(root / "Contents/Resources/TolvarinChime.bundle/Contents/Resources/opening.wav", "RIFF....WAVE");
  }
}

std::vector<std::string> signArguments(Signer signer) {
  using namespace tolvarin::testpki;
  switch (signer) {
    case Signer::Team:
      return {"--sign", "--key", kLeafKey, "--cert", kLeafCert, "--chain", kIntermediateCert};
    case Signer::OtherTeam:
      return {"--sign", "--key", kOtherTeamKey, "--cert", kOtherTeamCert, "--chain", kIntermediateCert};
    case Signer::Untrusted:
      return {"--sign",           "--key",   kUntrustedLeafKey,         "--cert",
              kUntrustedLeafCert, "--chain", kUntrustedIntermediateCert};
    // The same identity as Team, but without --chain, so the intermediate certificate is left out.
    case Signer::TeamWithoutChain:
      return {"--sign", "--key", kLeafKey, "--cert", kLeafCert};
  }
  // Reached only for a Signer value outside the four named cases, and gives an empty argument
  // list.
  return {};
}

}  // namespace tools_test
