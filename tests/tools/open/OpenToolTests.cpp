// The real open executable starting a tiny bundle whose program writes a
// marker file: its pid, session id and where its standard streams point.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "tests/support/TempDir.h"
#include "tests/tools/support/BundleFixture.h"
#include "tests/tools/support/RunTool.h"
#include "tools/open/BundleLauncher.h"

namespace fs = std::filesystem;
using testing_support::readFile;
using testing_support::TempDir;
using testing_support::writeFile;
using tools_test::BundleLayout;
using tools_test::makeBundle;
using tools_test::runTool;

namespace {

const std::string kOpen = TOLVARIN_OPEN_TOOL;

// Waits for a file the started program writes last (an event, not a timing
// check); gives up after a generous bound so a broken launch fails the test.
bool waitForFile(const fs::path& path) {
  // Checks every 10 ms for up to 1000 tries, about ten seconds, and returns as soon as the file
  // exists.
  for (int i = 0; i < 1000; ++i) {
    if (fs::exists(path)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// The executable name "Tolvarin Test" contains a space, so the launch path must be passed through
// unsplit. The script writes six lines: its pid, its session id, where fd 0, 1 and 2 point, and
// $0. It writes them to "<marker>.tmp" and then renames that file, so the marker appears only with
// all six lines in it.
BundleLayout markerBundle(const fs::path& marker) {
  BundleLayout layout;
  layout.nestedBundle = false;
  layout.executable = "Tolvarin Test";
  // The streams are read before anything is redirected to the marker.
  layout.script =
      "#!/bin/sh\n"
      "in=$(readlink /proc/$$/fd/0); out=$(readlink /proc/$$/fd/1); err=$(readlink /proc/$$/fd/2)\n"
      "m='" +
      marker.string() +
      "'\n"
      "printf '%s\\n' \"$$\" \"$(sed 's/.*) //' /proc/$$/stat | awk '{print $4}')\" \"$in\" \"$out\" \"$err\" \"$0\""
      " > \"$m.tmp\"\n"
      "mv \"$m.tmp\" \"$m\"\n";
  return layout;
}

// Splits text on '\n', so a final newline adds no empty last element: "a\n\nb\n" gives "a", "",
// "b", and empty text gives no lines.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

}  // namespace

// Pid equal to session id means the program called setsid. A session id different from the test's
// own means it is detached. All three streams point at /dev/null. The last line is the absolute
// executable path inside "My Apps".
TEST(OpenTool, StartsTheBundleExecutableDetached) {
  TempDir temp;
  fs::path app = temp / "My Apps/Tolvarin.app";
  fs::path marker = temp / "marker";
  makeBundle(app, markerBundle(marker));
  ASSERT_EQ(runTool(kOpen, {app.string()}), 0);
  ASSERT_TRUE(waitForFile(marker));
  auto facts = lines(readFile(marker));
  ASSERT_EQ(facts.size(), 6u) << readFile(marker);
  EXPECT_EQ(facts[0], facts[1]) << "the program leads a session of its own";
  EXPECT_NE(facts[1], std::to_string(getsid(0)));
  EXPECT_EQ(facts[2], "/dev/null");
  EXPECT_EQ(facts[3], "/dev/null");
  EXPECT_EQ(facts[4], "/dev/null");
  EXPECT_EQ(facts[5], (app / "Contents/Linux/Tolvarin Test").string());
}

TEST(OpenTool, RelativePathsStartTheSameBundle) {
  TempDir temp;
  fs::path marker = temp / "marker";
  makeBundle(temp / "Tolvarin.app", markerBundle(marker));
  // The command runs through the shell from inside the temp folder with a relative path that ends
  // in a slash, and the last marker line must still be the absolute executable path.
  std::string command = "cd '" + temp.str() + "' && '" + kOpen + "' Tolvarin.app/";
  ASSERT_EQ(std::system(command.c_str()), 0);
  ASSERT_TRUE(waitForFile(marker));
  EXPECT_EQ(lines(readFile(marker)).back(), (temp / "Tolvarin.app/Contents/Linux/Tolvarin Test").string());
}

// Exit status 2 means the argument count is wrong, and 1 means a missing bundle, an executable
// that cannot run, or a bundle with no Info.plist.
TEST(OpenTool, MissingOrBrokenBundlesFail) {
  TempDir temp;
  EXPECT_EQ(runTool(kOpen, {(temp / "Missing.app").string()}), 1);
  EXPECT_EQ(runTool(kOpen, {}), 2);
  EXPECT_EQ(runTool(kOpen, {"a", "b"}), 2);

  makeBundle(temp / "NoExec.app");
  fs::permissions(temp / "NoExec.app/Contents/Linux/Tolvarin", fs::perms(0644));
  EXPECT_EQ(runTool(kOpen, {(temp / "NoExec.app").string()}), 1);

  makeBundle(temp / "NoPlist.app");
  fs::remove(temp / "NoPlist.app/Contents/Info.plist");
  EXPECT_EQ(runTool(kOpen, {(temp / "NoPlist.app").string()}), 1);
}

TEST(BundleLauncher, RefusesExecutableNamesThatAreNotPlainFileNames) {
  TempDir temp;
  auto plist = [](const std::string& value) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict><key>CFBundleExecutable</key>" +
           value + "</dict></plist>";
  };
  makeBundle(temp / "B.app");
  // Each refused value covers one case: a path that climbs upward, "..", an empty string, an
  // absolute path, a non-string value, and a plain name with no file behind it. Each one must also
  // fill in the error text.
  for (const std::string value : {"<string>../../../../bin/sh</string>", "<string>..</string>", "<string></string>",
                                  "<string>/bin/sh</string>", "<integer>1</integer>", "<string>Missing</string>"}) {
    writeFile(temp / "B.app/Contents/Info.plist", plist(value));
    std::string error;
    EXPECT_FALSE(tools::BundleLauncher::executableOf(temp / "B.app", error)) << value;
    EXPECT_FALSE(error.empty());
  }
  // A plain name that exists resolves to Contents/Linux/<name> under the bundle.
  writeFile(temp / "B.app/Contents/Info.plist", plist("<string>Tolvarin</string>"));
  std::string error;
  EXPECT_EQ(tools::BundleLauncher::executableOf(temp / "B.app", error), temp / "B.app/Contents/Linux/Tolvarin");
}
