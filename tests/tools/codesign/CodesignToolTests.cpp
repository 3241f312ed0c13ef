// The real codesign executable, run as a child process against bundles made
// and signed at test time with the build's development PKI.
#include <gtest/gtest.h>
#include <tolvarin/BuildConfig.h>
#include <tolvarin/TestPki.h>

#include <filesystem>
#include <functional>

#include "tests/support/TempDir.h"
#include "tests/support/TestPki.h"
#include "tests/tools/support/BundleFixture.h"
#include "tests/tools/support/RunTool.h"
#include "tools/codesign/CmsSignature.h"

namespace fs = std::filesystem;
using testing_support::readFile;
using testing_support::TempDir;
using testing_support::writeFile;
using tools_test::makeBundle;
using tools_test::runTool;
using tools_test::signArguments;
using tools_test::Signer;

namespace {

// Path of the codesign executable under test, fixed at build time; every test runs it as a child
// process and checks only its exit status and the files it leaves.
const std::string kCodesign = TOLVARIN_CODESIGN_TOOL;

// The requirement exactly as the updater passes it.
std::string requirement() {
  return std::string("anchor apple generic and identifier \"") + tolvarin::config::kBundleIdentifier +
         "\" and certificate leaf[subject.OU] = \"" + tolvarin::config::kSigningTeam + "\"";
}

// Signs through a child run and returns its exit status. The signer picks the identity, and its
// arguments come first, then any extra options, then the bundle path last. The default extra
// "--deep" also signs nested bundles. Passing {} leaves any nested bundle as it stands.
int sign(const fs::path& bundle, Signer signer = Signer::Team, std::vector<std::string> extra = {"--deep"}) {
  std::vector<std::string> arguments = signArguments(signer);
  arguments.insert(arguments.end(), extra.begin(), extra.end());
  arguments.push_back(bundle.string());
  return runTool(kCodesign, arguments);
}

// Runs the strictest check: deep, strict and the given requirement as a single "-R=" argument. The
// tests read exit status 0 as verified, 1 as refused and 2 as a usage error. The default
// requirement is rebuilt on each call.
int verify(const fs::path& bundle, const std::string& requirementText = requirement()) {
  return runTool(kCodesign, {"--verify", "--deep", "--strict", "-R=" + requirementText, bundle.string()});
}

}  // namespace

TEST(CodesignTool, SignedBundleVerifies) {
  TempDir temp;
  fs::path app = temp / "Tolvarin.app";
  makeBundle(app);
  ASSERT_EQ(sign(app), 0);
  // A deep signing writes both signature files in the outer bundle and a signature inside the
  // nested chime bundle.
  EXPECT_TRUE(fs::is_regular_file(app / "Contents/_CodeSignature/CodeResources"));
  EXPECT_TRUE(fs::is_regular_file(app / "Contents/_CodeSignature/CodeSignature"));
  EXPECT_TRUE(
      fs::is_regular_file(app / "Contents/Resources/TolvarinChime.bundle/Contents/_CodeSignature/CodeSignature"));
  EXPECT_EQ(verify(app), 0);
  // A bare --verify with no requirement, and "-R" followed by a separate argument, are also
  // accepted forms.
  EXPECT_EQ(runTool(kCodesign, {"--verify", app.string()}), 0);
  EXPECT_EQ(runTool(kCodesign, {"--verify", "--strict", "-R", requirement(), app.string()}), 0);
  // Signing again over an existing signature gives a valid one.
  ASSERT_EQ(sign(app), 0);
  EXPECT_EQ(verify(app), 0);
}

TEST(CodesignTool, ResourceListNamesEveryFileAndSymlinkAndTheIdentifier) {
  TempDir temp;
  fs::path app = temp / "Tolvarin.app";
  makeBundle(app);
  ASSERT_EQ(sign(app), 0);
  std::string list = readFile(app / "Contents/_CodeSignature/CodeResources");
  // The identifier is stored in the resource list as a plist string.
  EXPECT_NE(list.find("<string>com.tolvarin.mac</string>"), std::string::npos);
  for (const char* path : {"Contents/Info.plist", "Contents/Linux/Tolvarin", "Contents/Resources/main.jsbundle",
                           "Contents/Resources/Current",
                           "Contents/Resources/TolvarinChime.bundle/Contents/_CodeSignature/CodeResources"}) {
    // Each key is a path relative to the bundle root. Keys cover plain files, the Current symlink
    // and the nested bundle's own resource list, so a change there changes the outer list too.
    EXPECT_NE(list.find(std::string("<key>") + path + "</key>"), std::string::npos) << path;
  }
  // Nothing under the outer bundle's own signature folder is listed.
  EXPECT_EQ(list.find("<key>Contents/_CodeSignature"), std::string::npos);
  // The tab depth in the literal pins the executable flag to the layout the writer produces; the
  // bundle's script must carry it.
  EXPECT_NE(list.find("<key>executable</key>\n\t\t\t<true/>"), std::string::npos) << list;
}

// One in-place change to a signed bundle. The label becomes the generated test's name through the
// lambda passed to INSTANTIATE_TEST_SUITE_P.
struct Tampering {
  const char* label;
  std::function<void(const fs::path& app)> change;
};

class CodesignRejectsTampering : public testing::TestWithParam<Tampering> {};

TEST_P(CodesignRejectsTampering, AfterSigning) {
  TempDir temp;
  fs::path app = temp / "Tolvarin.app";
  makeBundle(app);
  ASSERT_EQ(sign(app), 0);
  // Verifying before the change makes sure the exit status 1 afterwards comes from the change
  // alone.
  ASSERT_EQ(verify(app), 0);
  GetParam().change(app);
  EXPECT_EQ(verify(app), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Changes, CodesignRejectsTampering,
    testing::Values(
        Tampering{"FileModified",
                  [](const fs::path& app) { writeFile(app / "Contents/Resources/main.jsbundle", "evil();\n"); }},
        Tampering{"FileAdded", [](const fs::path& app) { writeFile(app / "Contents/Resources/extra.js", "x"); }},
        Tampering{"FileRemoved", [](const fs::path& app) { fs::remove(app / "Contents/Resources/main.jsbundle"); }},
        Tampering{"ExecutableBitChanged",
                  [](const fs::path& app) {
                    // Only the mode changes, not the bytes, so the listed executable flag must be
                    // compared.
                    fs::permissions(app / "Contents/Resources/main.jsbundle", fs::perms::owner_exec,
                                    fs::perm_options::add);
                  }},
        Tampering{"FileReplacedBySymlink",
                  [](const fs::path& app) {
                    fs::remove(app / "Contents/Resources/main.jsbundle");
                    // The replacement link points at a file that exists and is itself signed, so
                    // only the entry's kind differs.
                    fs::create_symlink("../Info.plist", app / "Contents/Resources/main.jsbundle");
                  }},
        Tampering{"SymlinkRetargeted",
                  [](const fs::path& app) {
                    fs::remove(app / "Contents/Resources/Current");
                    // The link keeps its name and kind, and only its target changes.
                    fs::create_directory_symlink("..", app / "Contents/Resources/Current");
                  }},
        Tampering{"SymlinkAddedPointingOutside",
                  [](const fs::path& app) { fs::create_directory_symlink("/etc", app / "Contents/etc"); }},
        Tampering{"ResourceListEdited",
                  [](const fs::path& app) {
                    auto path = app / "Contents/_CodeSignature/CodeResources";
                    // A single appended space is enough to break the signature over the list's
                    // bytes.
                    writeFile(path, readFile(path) + " ");
                  }},
        Tampering{"SignatureRemoved",
                  [](const fs::path& app) { fs::remove(app / "Contents/_CodeSignature/CodeSignature"); }},
        Tampering{"SignatureFolderGainsAFile",
                  [](const fs::path& app) { writeFile(app / "Contents/_CodeSignature/Extra", "x"); }},
        Tampering{"NestedBundleFileModified",
                  [](const fs::path& app) {
                    // Only the deep check reaches into the nested bundle's files.
                    writeFile(app / "Contents/Resources/TolvarinChime.bundle/Contents/Resources/opening.wav", "RIFF");
                  }},
        Tampering{"FifoAdded",
                  [](const fs::path& app) { ASSERT_EQ(mkfifo((app / "Contents/pipe").c_str(), 0600), 0); }}),
    [](const testing::TestParamInfo<Tampering>& info) { return info.param.label; });

TEST(CodesignTool, NonStrictVerificationIgnoresAddedFilesButNotChangedOnes) {
  TempDir temp;
  fs::path app = temp / "Tolvarin.app";
  makeBundle(app);
  ASSERT_EQ(sign(app), 0);
  writeFile(app / "Contents/Resources/extra.js", "x");
  // Without --strict, a file missing from the list is tolerated, while the strict check on the
  // next line refuses it.
  EXPECT_EQ(runTool(kCodesign, {"--verify", "--deep", "-R=" + requirement(), app.string()}), 0);
  EXPECT_EQ(verify(app), 1);
  // A listed file that changed is refused even without --strict.
  writeFile(app / "Contents/Info.plist", "<plist/>");
  EXPECT_EQ(runTool(kCodesign, {"--verify", "--deep", "-R=" + requirement(), app.string()}), 1);
}

TEST(CodesignTool, WrongTeamFailsTheRequirementOnly) {
  TempDir temp;
  fs::path app = temp / "Tolvarin.app";
  makeBundle(app);
  // Signing does not check the requirement, so the other team's identity still signs.
  ASSERT_EQ(sign(app, Signer::OtherTeam), 0);
  EXPECT_EQ(verify(app), 1);
  // The chain is valid, so with no requirement the bundle verifies.
  EXPECT_EQ(runTool(kCodesign, {"--verify", "--deep", "--strict", app.string()}), 0);
  // An unquoted value in the requirement is accepted, and the requirement naming the other team
  // passes.
  EXPECT_EQ(verify(app,
                   "anchor apple generic and identifier \"com.tolvarin.mac\" and "
                   "certificate leaf[subject.OU] = OTHERTEAM"),
            0);
}

TEST(CodesignTool, WrongIdentifierFails) {
  TempDir temp;
  fs::path app = temp / "Tolvarin.app";
  makeBundle(app);
  // --identifier overrides the identifier written into the signature.
  ASSERT_EQ(sign(app, Signer::Team, {"--deep", "--identifier", "com.example.other"}), 0);
  EXPECT_EQ(verify(app), 1);
  // A requirement made of a single identifier clause with an unquoted value is supported.
  EXPECT_EQ(verify(app, "identifier com.example.other"), 0);
}

TEST(CodesignTool, IdentifierComesFromInfoPlist) {
  TempDir temp;
  fs::path app = temp / "Other.app";
  tools_test::BundleLayout layout;
  layout.identifier = "com.example.fromplist";
  makeBundle(app, layout);
  // Without --identifier, the identifier is read from the Info.plist that makeBundle wrote from
  // layout.identifier.
  ASSERT_EQ(sign(app), 0);
  EXPECT_EQ(verify(app, "identifier \"com.example.fromplist\""), 0);
  EXPECT_EQ(verify(app), 1);
}

TEST(CodesignTool, UntrustedAnchorFails) {
  TempDir temp;
  fs::path app = temp / "Tolvarin.app";
  makeBundle(app);
  // Signing succeeds with an identity outside the anchor the tool carries; only verification
  // refuses it.
  ASSERT_EQ(sign(app, Signer::Untrusted), 0);
  EXPECT_EQ(verify(app), 1);
  // Fails even with no requirement: a signature must always chain to the anchor.
  EXPECT_EQ(runTool(kCodesign, {"--verify", app.string()}), 1);
}

TEST(CodesignTool, SignatureWithoutItsIntermediateFails) {
  TempDir temp;
  fs::path app = temp / "Tolvarin.app";
  makeBundle(app);
  // Signing with this signer succeeds, but verification cannot build a chain to the anchor.
  ASSERT_EQ(sign(app, Signer::TeamWithoutChain), 0);
  EXPECT_EQ(verify(app), 1);
}

TEST(CodesignTool, SignatureCopiedFromAnotherBundleFails) {
  TempDir temp;
  makeBundle(temp / "A.app");
  tools_test::BundleLayout other;
  // B's script differs from A's, so A's listed digests do not match B's files.
  other.script = "#!/bin/sh\nexit 1\n";
  makeBundle(temp / "B.app", other);
  ASSERT_EQ(sign(temp / "A.app"), 0);
  fs::copy(temp / "A.app/Contents/_CodeSignature", temp / "B.app/Contents/_CodeSignature");
  EXPECT_EQ(verify(temp / "B.app"), 1);
}

TEST(CodesignTool, DeepCatchesANestedBundleWithAnUntrustedSignature) {
  TempDir temp;
  fs::path app = temp / "Tolvarin.app";
  makeBundle(app);
  // The nested bundle is signed first with the untrusted identity and without --deep.
  ASSERT_EQ(sign(app / "Contents/Resources/TolvarinChime.bundle", Signer::Untrusted, {}), 0);
  // The outer list records the nested bundle's current files, including its signature, so the
  // outer signature alone stays valid.
  ASSERT_EQ(sign(app, Signer::Team, {}), 0);  // lists the nested bundle as it stands
  // Without --deep, the nested signature is never checked, so this passes. The deep check on the
  // next line follows it to the untrusted anchor.
  EXPECT_EQ(runTool(kCodesign, {"--verify", "--strict", "-R=" + requirement(), app.string()}), 0);
  EXPECT_EQ(verify(app), 1);
}

TEST(CodesignTool, DeepCatchesAnUnsignedNestedBundle) {
  TempDir temp;
  fs::path app = temp / "Tolvarin.app";
  makeBundle(app);
  // Without --deep, the nested bundle is never signed, yet the outer list still covers its files.
  ASSERT_EQ(sign(app, Signer::Team, {}), 0);
  EXPECT_EQ(verify(app), 1);
  EXPECT_EQ(runTool(kCodesign, {"--verify", "--strict", "-R=" + requirement(), app.string()}), 0);
}

TEST(CodesignTool, StrictRefusesASignedSymlinkOutsideTheBundle) {
  TempDir temp;
  fs::path app = temp / "Tolvarin.app";
  makeBundle(app);
  // The link climbs three levels from Contents/Resources, above the bundle root. Signing lists it,
  // strict verification refuses it, and non-strict verification accepts it.
  fs::create_directory_symlink("../../..", app / "Contents/Resources/up");
  ASSERT_EQ(sign(app), 0);
  EXPECT_EQ(verify(app), 1);
  EXPECT_EQ(runTool(kCodesign, {"--verify", "--deep", "-R=" + requirement(), app.string()}), 0);
}

TEST(CodesignTool, UnsupportedRequirementsFailClosed) {
  TempDir temp;
  fs::path app = temp / "Tolvarin.app";
  makeBundle(app);
  ASSERT_EQ(sign(app), 0);
  // Each text is outside the supported grammar: empty, missing "generic", "or", a CN clause,
  // negation, a dangling "and", parentheses, a different anchor.
  for (const std::string text : {"", "anchor apple", "anchor apple generic or identifier \"com.tolvarin.mac\"",
                                 "certificate leaf[subject.CN] = \"TOLVARINTEAM\"", "!anchor apple generic",
                                 "anchor apple generic and", "(anchor apple generic)", "anchor trusted"}) {
    // An unsupported requirement yields 1, a failed verification, and neither acceptance nor the
    // usage status 2.
    EXPECT_EQ(verify(app, text), 1) << text;
  }
}

TEST(CodesignTool, UnsignedOrMissingBundlesFail) {
  TempDir temp;
  makeBundle(temp / "Tolvarin.app");
  EXPECT_EQ(verify(temp / "Tolvarin.app"), 1);
  // A path that does not exist and a plain file are refused like an unsigned bundle, with 1.
  EXPECT_EQ(verify(temp / "Missing.app"), 1);
  writeFile(temp / "file", "x");
  EXPECT_EQ(verify(temp / "file"), 1);
}

TEST(CodesignTool, ABundleReachedThroughASymlinkIsRefused) {
  TempDir temp;
  makeBundle(temp / "Tolvarin.app");
  ASSERT_EQ(sign(temp / "Tolvarin.app"), 0);
  // The link's target is a signed bundle that verifies on its own.
  fs::create_directory_symlink(temp / "Tolvarin.app", temp / "Link.app");
  EXPECT_EQ(verify(temp / "Link.app"), 1);
}

TEST(CodesignTool, UsageErrorsExitTwo) {
  TempDir temp;
  EXPECT_EQ(runTool(kCodesign, {}), 2);
  EXPECT_EQ(runTool(kCodesign, {"--verify"}), 2);
  EXPECT_EQ(runTool(kCodesign, {"--verify", "--sign", temp.str()}), 2);
  EXPECT_EQ(runTool(kCodesign, {"--verify", "--frobnicate", temp.str()}), 2);
  EXPECT_EQ(runTool(kCodesign, {"--sign", temp.str()}), 2);
  // Giving -R twice is a usage error, and so is mixing modes, an unknown option, or a missing
  // path.
  EXPECT_EQ(runTool(kCodesign, {"--verify", "-R=x", "-R=y", temp.str()}), 2);
}

TEST(CodesignTool, SigningFailsWithAKeyThatIsNotTheCertificates) {
  TempDir temp;
  makeBundle(temp / "Tolvarin.app");
  auto arguments = signArguments(Signer::Team);
  // The pair of key and certificate now mismatch, with the other team's entry in slot 2 and the
  // team's certificate kept.
  arguments[2] = signArguments(Signer::OtherTeam)[2];  // the other team's key
  arguments.push_back((temp / "Tolvarin.app").string());
  EXPECT_EQ(runTool(kCodesign, arguments), 1);
  // A failed signing leaves no signature folder behind.
  EXPECT_FALSE(fs::exists(temp / "Tolvarin.app/Contents/_CodeSignature"));
}

// Certificates issued under the build's own intermediate chain to the anchor
// the tool carries; only a code-signing one may sign.
TEST(CodesignTool, ACertificateNotMeantForCodeSigningCannotSign) {
  using testing_support::TestIdentity;
  using testing_support::TestPki;
  TempDir temp;
  // Loads the build's intermediate so that new leaves can be issued under it; every case below
  // depends on it, so a failure here stops the test.
  const auto intermediate =
      TestIdentity::fromPemFiles(tolvarin::testpki::kIntermediateCert, tolvarin::testpki::kDir + std::string("/intermediate.key"));
  ASSERT_TRUE(intermediate);
  // Issues a leaf under the intermediate with the real team in its subject, so the requirement's
  // team clause matches. Only the CA flag, the extended usages and the key usage differ. It then
  // writes the PEM certificate and key under the given name.
  auto signer = [&](const std::string& name, bool ca, bool serverAuth, bool codeSigning, const std::string& keyUsage) {
    TestPki::Options options;
    options.subject = {"Tolvarin Test " + name, tolvarin::config::kSigningTeam, "Tolvarin Development"};
    options.certificateAuthority = ca;
    options.serverAuth = serverAuth;
    options.codeSigning = codeSigning;
    options.keyUsage = keyUsage;
    const auto identity = TestPki::issue(intermediate, options);
    EXPECT_TRUE(identity.writeCertificate(temp / (name + ".pem")));
    EXPECT_TRUE(identity.writeKey(temp / (name + ".key")));
  };
  // Only this leaf is a non-CA certificate with the code-signing usage and no restricting key
  // usage.
  signer("codesigning", false, false, true, "");
  signer("server", false, true, false, "");
  // This leaf has the code-signing usage, but a critical key usage limited to keyEncipherment.
  signer("encipherment", false, false, true, "critical,keyEncipherment");
  signer("authority", true, false, true, "");
  for (const auto& [name, expected] : std::vector<std::pair<std::string, int>>{
           {"codesigning", 0}, {"server", 1}, {"encipherment", 1}, {"authority", 1}}) {
    SCOPED_TRACE(name);
    const fs::path app = temp / (name + ".app");
    // No nested bundle is made, so signing without --deep below covers the whole bundle.
    makeBundle(app, {.nestedBundle = false});
    // Signing itself succeeds for every certificate; refusal comes only when verifying.
    ASSERT_EQ(runTool(kCodesign, {"--sign", "--key", (temp / (name + ".key")).string(), "--cert",
                                  (temp / (name + ".pem")).string(), "--chain", tolvarin::testpki::kIntermediateCert,
                                  app.string()}),
              0);
    EXPECT_EQ(verify(app), expected);
    // The check fails even without a requirement, so it belongs to chain building and not to the
    // requirement.
    EXPECT_EQ(runTool(kCodesign, {"--verify", app.string()}), expected);
  }
}

// A resource list whose identifier holds a NUL character, signed by the team: refused with a message, not
// an abort.
TEST(CodesignTool, ANulInsideAResourceListTextFailsCleanly) {
  TempDir temp;
  const fs::path app = temp / "Tolvarin.app";
  makeBundle(app, {.nestedBundle = false});
  ASSERT_EQ(sign(app), 0);
  const fs::path listPath = app / "Contents/_CodeSignature/CodeResources";
  std::string list = readFile(listPath);
  const std::string identifier = tolvarin::config::kBundleIdentifier;
  // Matching the identifier between '>' and '<' finds its plist string and not a longer key.
  const size_t at = list.find(">" + identifier + "<");
  ASSERT_NE(at, std::string::npos);
  // After the edit, the identifier is followed by a NUL and ".other". The text before the NUL
  // still equals the real identifier.
  list.replace(at + 1, identifier.size(), identifier + std::string(1, '\0') + ".other");
  writeFile(listPath, list);
  // Re-signs the edited list directly with the team's leaf and its intermediate, so the signature
  // is valid and the NUL is the only thing wrong.
  auto signature = tools::CmsSignature::sign(
      list, {tolvarin::testpki::kLeafKey, tolvarin::testpki::kLeafCert, {tolvarin::testpki::kIntermediateCert}});
  ASSERT_TRUE(signature.der) << signature.error;
  writeFile(app / "Contents/_CodeSignature/CodeSignature", *signature.der);
  EXPECT_EQ(verify(app), 1);
  // Both forms must end with status 1 and a normal exit.
  EXPECT_EQ(runTool(kCodesign, {"--verify", app.string()}), 1);
}

// Names the XML writer escapes or might not carry as they are: either the
// bundle is signed and verifies, or signing refuses it; it is never signed
// with a list that reads back differently.
TEST(CodesignTool, UnusualNamesAreSignedFaithfullyOrRefused) {
  TempDir temp;
  // These names must be signed and verify: spaces at either end, XML special characters, a
  // multibyte UTF-8 name and a doubled space.
  const std::vector<std::string> mustSign = {" leading", "trailing ", "a&b<c>\"d'", "caf\xc3\xa9", "two  spaces"};
  // These names may be refused: control characters and a byte that is not valid UTF-8.
  const std::vector<std::string> maySign = {"tab\tname", "cr\rname", "line\nname", "bad\xff"};
  for (const auto* names : {&mustSign, &maySign}) {
    for (const auto& name : *names) {
      SCOPED_TRACE(name);
      const fs::path app = temp / "Names.app";
      // Each name starts from a fresh bundle, so an earlier name cannot leave files that affect
      // this one.
      fs::remove_all(app);
      makeBundle(app, {.nestedBundle = false});
      writeFile(app / "Contents/Resources" / name, "content");
      // The name also appears as a symlink target, so it is written into the list a second time.
      fs::create_symlink(name, app / "Contents/Resources/link");
      const int signedStatus = sign(app);
      // A name from the second list may be refused, but once it is signed it must verify like the
      // rest.
      if (names == &mustSign || signedStatus == 0) {
        ASSERT_EQ(signedStatus, 0);
        EXPECT_EQ(verify(app), 0);
      } else {
        // A refusal must be the ordinary failure status 1.
        EXPECT_EQ(signedStatus, 1);
      }
    }
  }
}
