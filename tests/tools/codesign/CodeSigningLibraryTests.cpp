// The pieces behind codesign: requirement grammar, the resource list, symlink
// containment, hashing.
#include <gtest/gtest.h>
#include <openssl/sha.h>
#include <sys/stat.h>

#include <filesystem>

#include "tests/support/TempDir.h"
#include "tests/support/TestPki.h"
#include "tools/codesign/BundleTree.h"
#include "tools/codesign/CmsSignature.h"
#include "tools/codesign/CodeRequirement.h"
#include "tools/codesign/CodeResources.h"
#include "tools/codesign/FileHasher.h"

namespace fs = std::filesystem;
using testing_support::TempDir;
using testing_support::writeFile;
using tools::CodeRequirement;
using tools::SignatureFacts;

// Quoted and bare values are both accepted, and spaces inside and around the brackets and before
// "=" are tolerated.
TEST(CodeRequirement, ParsesTheSupportedForms) {
  auto full = CodeRequirement::parse(
      "anchor apple generic and identifier \"com.tolvarin.mac\" and certificate leaf[subject.OU] = \"TEAM1\"");
  ASSERT_TRUE(full);
  EXPECT_TRUE(full->requiresAnchor());
  EXPECT_EQ(full->identifiers(), std::vector<std::string>{"com.tolvarin.mac"});
  EXPECT_EQ(full->teams(), std::vector<std::string>{"TEAM1"});

  auto bare = CodeRequirement::parse("identifier com.tolvarin.mac and certificate leaf [ subject.OU ]=TEAM1");
  ASSERT_TRUE(bare);
  EXPECT_FALSE(bare->requiresAnchor());
  EXPECT_EQ(bare->identifiers(), std::vector<std::string>{"com.tolvarin.mac"});
  EXPECT_EQ(bare->teams(), std::vector<std::string>{"TEAM1"});

  auto escaped = CodeRequirement::parse(R"(identifier "a \"b\" \\c")");
  ASSERT_TRUE(escaped);
  EXPECT_EQ(escaped->identifiers(), std::vector<std::string>{R"(a "b" \c)"});
}

TEST(CodeRequirement, RefusesEverythingElse) {
  // Covers bare or partial keywords, doubled or dangling "and", "or", other certificate slots or
  // fields, upper-case keywords, parentheses, negation, wildcards, trailing text and a quoted
  // value ending in a lone backslash.
  for (const char* text : {"",
                           "   ",
                           "anchor",
                           "anchor apple",
                           "anchor apple generic generic",
                           "anchor apple generic or identifier x",
                           "anchor apple generic and",
                           "and anchor apple generic",
                           "identifier",
                           "identifier and",
                           "identifier \"unterminated",
                           "identifier x y",
                           "certificate leaf[subject.CN] = x",
                           "certificate root[subject.OU] = x",
                           "certificate leaf[subject.OU] x",
                           "certificate leaf[subject.OU] =",
                           "ANCHOR apple generic",
                           "(identifier x)",
                           "!identifier x",
                           "identifier x; rm -rf /",
                           "identifier *",
                           "identifier x or identifier y",
                           "info[CFBundleVersion] = 1",
                           "identifier \"x\\"}) {
    // The offending text is printed, so a failure shows which input was wrongly accepted.
    EXPECT_FALSE(CodeRequirement::parse(text)) << text;
  }
}

// Each clause is checked on its own: a missing anchor, an identifier that only starts with the
// expected one, or a team list that is not exactly the one expected OU fails.
TEST(CodeRequirement, EveryConditionMustHold) {
  auto requirement =
      CodeRequirement::parse("anchor apple generic and identifier a.b and certificate leaf[subject.OU] = T");
  ASSERT_TRUE(requirement);
  EXPECT_TRUE(requirement->isSatisfiedBy(SignatureFacts{true, "a.b", {"T"}}));
  EXPECT_FALSE(requirement->isSatisfiedBy(SignatureFacts{false, "a.b", {"T"}}));
  EXPECT_FALSE(requirement->isSatisfiedBy(SignatureFacts{true, "a.bc", {"T"}}));
  // The team comparison is case-sensitive.
  EXPECT_FALSE(requirement->isSatisfiedBy(SignatureFacts{true, "a.b", {"t"}}));
  EXPECT_FALSE(requirement->isSatisfiedBy(SignatureFacts{true, "a.b", {}}));
  // A duplicated OU is refused even though every entry matches.
  EXPECT_FALSE(requirement->isSatisfiedBy(SignatureFacts{true, "a.b", {"T", "T"}}));
  EXPECT_FALSE(requirement->isSatisfiedBy(SignatureFacts{true, "a.b", {"X", "T"}}));
}

// A file name holding a space, an ampersand and angle brackets checks that toXml escapes XML text
// and fromXml restores it.
TEST(CodeResources, RoundTripsAndRefusesOtherShapes) {
  tools::CodeResources resources;
  resources.identifier = "com.tolvarin.mac";
  resources.files["Contents/a b & <c>"] = {false, std::string(64, 'a'), true, {}};
  resources.files["Contents/link"] = {true, {}, false, "../x"};
  auto parsed = tools::CodeResources::fromXml(resources.toXml());
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->identifier, "com.tolvarin.mac");
  ASSERT_EQ(parsed->files.size(), 2u);
  EXPECT_TRUE(parsed->files.at("Contents/a b & <c>").executable);
  EXPECT_EQ(parsed->files.at("Contents/link").target, "../x");

  EXPECT_FALSE(tools::CodeResources::fromXml(""));
  EXPECT_FALSE(tools::CodeResources::fromXml("not a plist"));
  EXPECT_FALSE(tools::CodeResources::fromXml("<plist version=\"1.0\"><array/></plist>"));
  std::string xml = resources.toXml();
  std::string upper = xml;
  // Only the digest's letters change, so the failure comes from the upper-case hex alone.
  upper.replace(upper.find(std::string(64, 'a')), 64, std::string(64, 'A'));
  EXPECT_FALSE(tools::CodeResources::fromXml(upper));  // digests are lower-case hex only
  std::string missingFlag = xml;
  // Removing just the executable key leaves the entry without its flag, which must make the whole
  // parse fail.
  missingFlag.erase(missingFlag.find("<key>executable</key>"), std::string("<key>executable</key>").size());
  EXPECT_FALSE(tools::CodeResources::fromXml(missingFlag));
}

TEST(BundleTree, SymlinkContainmentFollowsLinksLikeTheKernel) {
  TempDir temp;
  fs::path root = temp / "B.app";
  writeFile(root / "Contents/Resources/file", "x");
  // Links are made with relative targets as written, so resolution depends on the folder each link
  // sits in.
  auto link = [&](const char* target, const char* at) { fs::create_symlink(target, root / at); };
  link("file", "Contents/Resources/same");
  link("../Resources/file", "Contents/Resources/sibling");
  link("..", "Contents/Resources/parent");
  link("../..", "Contents/Resources/root");  // the bundle root itself
  link("../../..", "Contents/Resources/above");
  link("/etc/passwd", "Contents/absolute");
  // Lexically "Contents/Resources/parent/../../../x" stays inside, but the
  // kernel resolves "parent" to Contents first and climbs above the root.
  link("Contents/Resources/parent/../../../x", "tricky");
  // Two links pointing at each other never resolve and must count as leaving the bundle.
  link("loop2", "Contents/loop1");
  link("loop1", "Contents/loop2");
  // A dangling link whose target path would lie inside still counts as inside; only where the path
  // leads matters.
  link("missing/deeper", "Contents/dangling");

  auto tree = tools::BundleTree::read(root);
  ASSERT_TRUE(tree);
  for (const char* inside : {"Contents/Resources/same", "Contents/Resources/sibling", "Contents/Resources/parent",
                             "Contents/Resources/root", "Contents/dangling"}) {
    EXPECT_TRUE(tree->symlinkStaysInside(inside)) << inside;
  }
  for (const char* outside : {"Contents/Resources/above", "Contents/absolute", "tricky", "Contents/loop1"}) {
    EXPECT_FALSE(tree->symlinkStaysInside(outside)) << outside;
  }
  // A regular file is answered false, so callers cannot use this check on non-links.
  EXPECT_FALSE(tree->symlinkStaysInside("Contents/Resources/file"));  // not a symlink
}

// The top-level _CodeSignature folder and its contents are left out, while a nested framework's
// own _CodeSignature is ordinary content.
TEST(BundleTree, SkipsOnlyItsOwnSignatureFolderAndFindsTopNestedBundles) {
  TempDir temp;
  fs::path root = temp / "B.app";
  writeFile(root / "Contents/_CodeSignature/CodeResources", "x");
  writeFile(root / "Contents/Frameworks/F.framework/Contents/_CodeSignature/CodeResources", "x");
  writeFile(root / "Contents/Frameworks/F.framework/Contents/Inner.bundle/x", "x");
  writeFile(root / "Contents/Resources/R.bundle/y", "y");
  // A folder named only ".bundle" has no name before the extension and must not count as a nested
  // bundle.
  writeFile(root / "Contents/Resources/.bundle/z", "z");
  auto tree = tools::BundleTree::read(root);
  ASSERT_TRUE(tree);
  EXPECT_FALSE(tree->items().count("Contents/_CodeSignature"));
  EXPECT_FALSE(tree->items().count("Contents/_CodeSignature/CodeResources"));
  EXPECT_TRUE(tree->items().count("Contents/Frameworks/F.framework/Contents/_CodeSignature/CodeResources"));
  // Inner.bundle sits inside F.framework, so only the outermost bundles are listed, in sorted
  // order.
  EXPECT_EQ(tree->nestedBundles(),
            (std::vector<std::string>{"Contents/Frameworks/F.framework", "Contents/Resources/R.bundle"}));
}

TEST(FileHasher, MatchesOpenSslOverManyFilesAndRefusesSymlinks) {
  TempDir temp;
  std::vector<fs::path> paths;
  std::vector<std::string> contents;
  for (int i = 0; i < 40; ++i) {
    // Sizes grow by 7919 bytes per file, from 0 bytes for f0 up to 308841 bytes for f39.
    std::string bytes(static_cast<size_t>(i) * 7919, static_cast<char>('a' + i % 26));
    paths.push_back(temp / ("f" + std::to_string(i)));
    writeFile(paths.back(), bytes);
    contents.push_back(bytes);
  }
  fs::create_symlink("f1", temp / "link");
  paths.push_back(temp / "link");
  // The last two paths are a symlink to a real file and a path that does not exist; both must
  // yield no digest.
  paths.push_back(temp / "missing");
  auto digests = tools::FileHasher::hashAll(paths);
  // The result has one slot per input path in input order, so index 40 is the link and 41 the
  // missing file.
  ASSERT_EQ(digests.size(), 42u);
  for (int i = 0; i < 40; ++i) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(contents[i].data()), contents[i].size(), digest);
    std::string hex;
    for (unsigned char byte : digest) {
      char two[3];
      snprintf(two, sizeof two, "%02x", byte);
      hex += two;
    }
    ASSERT_TRUE(digests[i]) << i;
    EXPECT_EQ(*digests[i], hex) << i;
  }
  EXPECT_FALSE(digests[40]);
  EXPECT_FALSE(digests[41]);
}

TEST(FileHasher, LargeFilesAndEmptyFilesHashLikeInMemory) {
  TempDir temp;
  // A 5 MiB file (5242880 bytes) filled with varied bytes, so a digest of the whole file differs
  // from one of any part.
  std::string large(5u << 20, '\0');
  for (size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>(i * 2654435761u >> 24);
  writeFile(temp / "large", large);
  writeFile(temp / "empty", "");
  auto digests = tools::FileHasher::hashAll({temp / "large", temp / "empty"});
  ASSERT_TRUE(digests[0] && digests[1]);
  EXPECT_EQ(*digests[0], tools::FileHasher::hashBytes(large.data(), large.size()));
  // An empty file still gets a digest rather than none, compared with a fixed constant.
  EXPECT_EQ(*digests[1], "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

// Below the walked folder, a symlink anywhere on the way is refused (a folder
// swapped for a link after the walk), and so is leaving the folder; a pipe
// standing where a file was is refused without waiting for a writer.
TEST(FileHasher, RelativeOpensStayBelowTheFolderAndFollowNoSymlink) {
  TempDir temp;
  const fs::path root = temp / "root";
  writeFile(root / "Contents/Resources/a", "alpha");
  writeFile(temp / "outside/a", "alpha");
  // Linked is a folder symlink leading outside the root, so "Contents/Linked/a" is refused even
  // though its bytes match "alpha".
  fs::create_directory_symlink("../../outside", root / "Contents/Linked");
  // A FIFO with no writer would block a plain open; the test hangs if the hasher opens it that
  // way.
  ASSERT_EQ(mkfifo((root / "Contents/pipe").c_str(), 0600), 0);
  auto digests = tools::FileHasher::hashAllIn(
      root, {"Contents/Resources/a", "Contents/Linked/a", "../outside/a", "Contents/pipe", "Contents/missing"});
  ASSERT_EQ(digests.size(), 5u);
  ASSERT_TRUE(digests[0]);
  EXPECT_EQ(*digests[0], tools::FileHasher::hashBytes("alpha", 5));
  for (size_t i = 1; i < digests.size(); ++i) EXPECT_FALSE(digests[i]) << i;
  // A missing root still yields one absent result per path, not an empty vector.
  EXPECT_FALSE(tools::FileHasher::hashAllIn(temp / "missing", {"a"}).front());
}

// Signing succeeds for every leaf; only verification checks the key usages and must reject unfit
// signers with a reason.
TEST(CmsSignature, OnlyACodeSigningCertificateMaySign) {
  using testing_support::TestPki;
  TempDir temp;
  const auto anchor = TestPki::makeAnchor({"Usage Test Root", "", "Tolvarin Test"});
  const auto intermediate = TestPki::issueIntermediate(anchor, {"Usage Test Intermediate", "", "Tolvarin Test"});
  ASSERT_TRUE(intermediate.writeCertificate(temp / "intermediate.pem"));
  const std::string content = "<plist>the resources</plist>";

  struct Case {
    const char* name;
    TestPki::Options options;
    bool fit;
  };
  auto options = [](bool ca, bool serverAuth, bool codeSigning, std::string keyUsage) {
    TestPki::Options o;
    o.subject = {"Usage Test Signer", "TEAM", "Tolvarin Test"};
    o.certificateAuthority = ca;
    o.serverAuth = serverAuth;
    o.codeSigning = codeSigning;
    o.keyUsage = std::move(keyUsage);
    return o;
  };
  // Only leaves that are not CAs and that carry codeSigning with the default digitalSignature
  // usage are fit; replacing the key usage with keyEncipherment or making the leaf a CA rules it
  // out despite codeSigning.
  const Case cases[] = {
      {"code signing", options(false, false, true, ""), true},
      {"code signing and server", options(false, true, true, ""), true},
      {"server only", options(false, true, false, ""), false},
      {"no extended key usage", options(false, false, false, ""), false},
      {"key encipherment only", options(false, false, true, "critical,keyEncipherment"), false},
      {"certificate authority", options(true, false, true, ""), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto leaf = TestPki::issue(intermediate, c.options);
    ASSERT_TRUE(leaf.writeCertificate(temp / "leaf.pem"));
    ASSERT_TRUE(leaf.writeKey(temp / "leaf.key"));
    // The intermediate's PEM is given alongside the leaf's key and certificate, so verification
    // against the anchor alone can reach the leaf.
    auto signature = tools::CmsSignature::sign(content, {temp / "leaf.key", temp / "leaf.pem", {temp / "intermediate.pem"}});
    ASSERT_TRUE(signature.der) << signature.error;
    // Verification trusts only the anchor's PEM, passed as text.
    auto verified = tools::CmsSignature::verify(*signature.der, content, anchor.certificatePem());
    EXPECT_EQ(verified.ok, c.fit) << verified.error;
    if (!c.fit) {
      // Unfit signers must fail for their usage, not for an unrelated chain error.
      EXPECT_NE(verified.error.find("may not sign code"), std::string::npos) << verified.error;
    }
  }
  // The intermediate itself, signing with its own key, is a CA.
  ASSERT_TRUE(intermediate.writeKey(temp / "intermediate.key"));
  // The intermediate signs with no extra chain; its issuer is the anchor itself, so only its CA
  // status can make verification fail.
  auto byCa = tools::CmsSignature::sign(content, {temp / "intermediate.key", temp / "intermediate.pem", {}});
  ASSERT_TRUE(byCa.der) << byCa.error;
  EXPECT_FALSE(tools::CmsSignature::verify(*byCa.der, content, anchor.certificatePem()).ok);
}

// A NUL inside the identifier, a link target, a digest or a file path must be refused, with "NUL"
// named in the reason.
TEST(CodeResources, ATextHoldingANulIsRefusedWithItsReason) {
  tools::CodeResources resources;
  resources.identifier = "com.tolvarin.mac";
  resources.files["Contents/a"] = {false, std::string(64, 'a'), true, {}};
  resources.files["Contents/link"] = {true, {}, false, "target"};
  const std::string xml = resources.toXml();
  // Each case changes one piece of the XML text, so only the embedded NUL differs from a text that
  // parses.
  auto withNul = [&](const std::string& original, const std::string& replaced) {
    std::string text = xml;
    text.replace(text.find(original), original.size(), replaced);
    return text;
  };
  const std::string cases[] = {
      withNul("com.tolvarin.mac", std::string("com.tolvarin\0.evil", 18)),
      withNul("target", std::string("tar\0get", 7)),
      withNul(std::string(64, 'a'), std::string(32, 'a') + '\0' + std::string(31, 'a')),
  };
  for (const auto& text : cases) {
    std::string problem;
    EXPECT_FALSE(tools::CodeResources::fromXml(text, problem));
    EXPECT_NE(problem.find("NUL"), std::string::npos) << problem;
  }
  std::string problem;
  // The NUL here sits in a file path, which is a dictionary key rather than a value.
  EXPECT_FALSE(tools::CodeResources::fromXml(withNul("Contents/a", std::string("Contents/\0a", 11)), problem));
  EXPECT_NE(problem.find("NUL"), std::string::npos) << problem;
  // A text that is not an XML plist is refused with some non-empty reason.
  EXPECT_FALSE(tools::CodeResources::fromXml("bplist00", problem));
  EXPECT_FALSE(problem.empty());
  // problem still holds the previous reason here, so success must clear it.
  EXPECT_TRUE(tools::CodeResources::fromXml(xml, problem));
  EXPECT_TRUE(problem.empty());
}
