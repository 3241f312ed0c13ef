/*
 * Tests SceneManifest::windowSceneConfiguration, which reads an Info.plist at a path and yields an
 * optional configuration. One case writes a full manifest and checks its name, delegate class and
 * role. The other runs a table of malformed, incomplete or absent files through the same call and
 * expects no value from each.
 */
#include <gtest/gtest.h>

#include "platform/ui/SceneManifest.h"
#include "tests/support/TempDir.h"

using namespace platform;
using testing_support::TempDir;
using testing_support::writeFile;

namespace {
// Wraps a fragment in the XML header and a top-level dict, so each case only supplies its own
// key/value pairs.
std::string plist(const std::string& body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>" + body + "</dict></plist>\n";
}
// Nests four levels: the manifest dict, the configurations dict, the application-role array, then
// one dict per configuration.
const std::string kManifest =
    "<key>UIApplicationSceneManifest</key><dict><key>UISceneConfigurations</key><dict>"
    "<key>UIWindowSceneSessionRoleApplication</key><array><dict>"
    "<key>UISceneConfigurationName</key><string>Default Configuration</string>"
    "<key>UISceneDelegateClassName</key><string>SceneDelegate</string>"
    "</dict></array></dict></dict>";
}  // namespace

TEST(SceneManifest, ReadsTheFirstWindowSceneConfiguration) {
  TempDir dir;
  writeFile(dir / "Info.plist", plist(kManifest));
  auto configuration = SceneManifest::windowSceneConfiguration((dir / "Info.plist").string());
  ASSERT_TRUE(configuration);
  EXPECT_EQ(configuration->name, "Default Configuration");
  EXPECT_EQ(configuration->delegateClassName, "SceneDelegate");
  EXPECT_EQ(configuration->role, WindowSceneSessionRoleApplication);
}

TEST(SceneManifest, AnswersNoneForFilesThatDeclareNoConfiguration) {
  TempDir dir;
  struct Case {
    const char* name;
    std::string bytes;
  };
  // Each entry breaks that path at a different level. "truncated" keeps only the first 120
  // characters, which cuts inside kManifest, so no closing tags remain.
  const Case cases[] = {
      {"empty", ""},
      {"garbage", "not a plist"},
      {"no manifest", plist("<key>CFBundleVersion</key><string>1</string>")},
      {"manifest is a string", plist("<key>UIApplicationSceneManifest</key><string>x</string>")},
      {"empty list", plist("<key>UIApplicationSceneManifest</key><dict><key>UISceneConfigurations</key><dict>"
                           "<key>UIWindowSceneSessionRoleApplication</key><array/></dict></dict>")},
      {"entry not a dict", plist("<key>UIApplicationSceneManifest</key><dict><key>UISceneConfigurations</key><dict>"
                                 "<key>UIWindowSceneSessionRoleApplication</key><array><string>x</string></array>"
                                 "</dict></dict>")},
      {"truncated", plist(kManifest).substr(0, 120)},
  };
  for (const auto& c : cases) {
    writeFile(dir / "Info.plist", c.bytes);
    EXPECT_FALSE(SceneManifest::windowSceneConfiguration((dir / "Info.plist").string())) << c.name;
  }
  // A path that was never written also yields no configuration.
  EXPECT_FALSE(SceneManifest::windowSceneConfiguration((dir / "missing.plist").string()));
}
