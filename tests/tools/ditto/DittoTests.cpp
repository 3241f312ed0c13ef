#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "tests/support/TempDir.h"
#include "tests/tools/support/RunTool.h"
#include "tests/tools/support/ZipFixture.h"
#include "tools/ditto/ZipExtractor.h"

namespace fs = std::filesystem;
using testing_support::readFile;
using testing_support::TempDir;
using testing_support::writeFile;
using tools_test::fileEntry;
using tools_test::folderEntry;
using tools_test::runTool;
using tools_test::symlinkEntry;
using tools_test::writeZip;
using tools_test::ZipEntry;

namespace {

const std::string kDitto = TOLVARIN_DITTO_TOOL;

unsigned modeOf(const fs::path& path) {
  struct stat info {};
  lstat(path.c_str(), &info);
  return info.st_mode & 07777;
}

// Every path under `root`, relative, sorted.
std::vector<std::string> listing(const fs::path& root) {
  std::vector<std::string> names;
  if (!fs::exists(root)) return names;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    names.push_back(entry.path().lexically_relative(root).string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// A small bundle-like tree: an executable, a plain file, a relative symlink
// and a read-only file inside a nested folder.
void makeTree(const fs::path& root) {
  writeFile(root / "Contents/Linux/Tolvarin", "#!/bin/sh\nexit 0\n");
  fs::permissions(root / "Contents/Linux/Tolvarin", fs::perms(0755));
  writeFile(root / "Contents/Info.plist", "<plist/>");
  writeFile(root / "Contents/Resources/data.txt", std::string(100000, 'x'));
  fs::permissions(root / "Contents/Resources/data.txt", fs::perms(0444));
  fs::create_directory_symlink("Resources", root / "Contents/Current");
}

void expectTree(const fs::path& root) {
  EXPECT_EQ(readFile(root / "Contents/Linux/Tolvarin"), "#!/bin/sh\nexit 0\n");
  EXPECT_EQ(modeOf(root / "Contents/Linux/Tolvarin"), 0755u);
  EXPECT_EQ(modeOf(root / "Contents/Resources/data.txt"), 0444u);
  EXPECT_EQ(readFile(root / "Contents/Resources/data.txt"), std::string(100000, 'x'));
  ASSERT_TRUE(fs::is_symlink(root / "Contents/Current"));
  EXPECT_EQ(fs::read_symlink(root / "Contents/Current"), "Resources");
}

}  // namespace

TEST(DittoTool, PacksAndUnpacksKeepingModesAndSymlinks) {
  TempDir temp;
  makeTree(temp / "src/Tolvarin.app");
  ASSERT_EQ(runTool(kDitto, {"-c", "-k", "--keepParent", (temp / "src/Tolvarin.app").string(),
                             (temp / "Tolvarin.zip").string()}),
            0);
  ASSERT_EQ(runTool(kDitto, {"-x", "-k", (temp / "Tolvarin.zip").string(), (temp / "out").string()}), 0);
  expectTree(temp / "out/Tolvarin.app");
  EXPECT_EQ(listing(temp / "out"), listing(temp / "src"));
}

TEST(DittoTool, UnpacksAnArchiveMadeByZip) {
  TempDir temp;
  makeTree(temp / "src/Tolvarin.app");
  std::string command =
      "cd '" + (temp / "src").string() + "' && zip -q -r -y '" + (temp / "a.zip").string() + "' Tolvarin.app";
  ASSERT_EQ(std::system(command.c_str()), 0);
  ASSERT_EQ(runTool(kDitto, {"-x", "-k", (temp / "a.zip").string(), (temp / "out").string()}), 0);
  expectTree(temp / "out/Tolvarin.app");
}

TEST(DittoTool, PacksWithoutParentRelativeToTheSource) {
  TempDir temp;
  makeTree(temp / "src/Tolvarin.app");
  ASSERT_EQ(runTool(kDitto, {"-c", "-k", (temp / "src").string(), (temp / "a.zip").string()}), 0);
  ASSERT_EQ(runTool(kDitto, {"-x", "-k", (temp / "a.zip").string(), (temp / "out").string()}), 0);
  expectTree(temp / "out/Tolvarin.app");
}

TEST(DittoTool, UsageErrorsExitTwo) {
  TempDir temp;
  EXPECT_EQ(runTool(kDitto, {}), 2);
  EXPECT_EQ(runTool(kDitto, {"-x", (temp / "a.zip").string(), temp.str()}), 2);
  EXPECT_EQ(runTool(kDitto, {"-x", "-k", (temp / "a.zip").string()}), 2);
  EXPECT_EQ(runTool(kDitto, {"-x", "-c", "-k", "a", "b"}), 2);
  EXPECT_EQ(runTool(kDitto, {"-x", "-k", "--rsrc", "a", "b"}), 2);
}

TEST(DittoTool, MissingArchiveFails) {
  TempDir temp;
  EXPECT_EQ(runTool(kDitto, {"-x", "-k", (temp / "none.zip").string(), (temp / "out").string()}), 1);
  EXPECT_FALSE(fs::exists(temp / "out"));
}

TEST(DittoTool, CorruptArchivesFailAndLeaveTheDestinationAsItWas) {
  TempDir temp;
  fs::create_directories(temp / "out");
  writeFile(temp / "out/keep.txt", "kept");

  writeFile(temp / "garbage.zip", "PK\x03\x04 this is not really a zip archive at all");
  EXPECT_EQ(runTool(kDitto, {"-x", "-k", (temp / "garbage.zip").string(), (temp / "out").string()}), 1);

  // A good first entry, then an entry whose stored bytes no longer match
  // their CRC: the first entry must not stay behind.
  writeZip(temp / "crc.zip",
           {fileEntry("App/first.txt", "first entry"), fileEntry("App/second.txt", "SECOND-ENTRY-BYTES")}, true);
  std::string bytes = readFile(temp / "crc.zip");
  size_t at = bytes.find("SECOND-ENTRY-BYTES");
  ASSERT_NE(at, std::string::npos);
  bytes[at] = 's';
  writeFile(temp / "crc.zip", bytes);
  EXPECT_EQ(runTool(kDitto, {"-x", "-k", (temp / "crc.zip").string(), (temp / "out").string()}), 1);

  // Cut short in the middle.
  writeZip(temp / "whole.zip", {fileEntry("App/a.txt", std::string(5000, 'a'))});
  std::string whole = readFile(temp / "whole.zip");
  writeFile(temp / "short.zip", whole.substr(0, whole.size() / 2));
  EXPECT_EQ(runTool(kDitto, {"-x", "-k", (temp / "short.zip").string(), (temp / "out").string()}), 1);

  EXPECT_EQ(listing(temp / "out"), std::vector<std::string>{"keep.txt"});
}

struct HostileArchive {
  const char* label;
  std::vector<ZipEntry> entries;
};

class DittoRefuses : public testing::TestWithParam<HostileArchive> {};

TEST_P(DittoRefuses, NothingIsWrittenInsideOrOutsideTheDestination) {
  TempDir temp;
  fs::create_directories(temp / "box/dest");
  fs::create_directories(temp / "box/outside");
  // Entries name "@" for the absolute path of the outside folder.
  std::vector<ZipEntry> entries = GetParam().entries;
  for (auto& entry : entries) {
    for (std::string* text : {&entry.name, &entry.data}) {
      if (auto at = text->find('@'); at != std::string::npos) text->replace(at, 1, (temp / "box/outside").string());
    }
  }
  writeZip(temp / "hostile.zip", entries);

  EXPECT_EQ(runTool(kDitto, {"-x", "-k", (temp / "hostile.zip").string(), (temp / "box/dest").string()}), 1);
  EXPECT_EQ(listing(temp / "box/outside"), std::vector<std::string>{});
  EXPECT_EQ(listing(temp / "box/dest"), std::vector<std::string>{});
  EXPECT_EQ(listing(temp / "box"), (std::vector<std::string>{"dest", "outside"}));
}

INSTANTIATE_TEST_SUITE_P(
    Hostile, DittoRefuses,
    testing::Values(
        HostileArchive{"DotDot", {fileEntry("App/ok.txt", "ok"), fileEntry("../outside/x", "escaped")}},
        HostileArchive{"DotDotInside", {fileEntry("App/../../outside/x", "escaped")}},
        HostileArchive{"DotDotFolder", {folderEntry("App/"), folderEntry("../outside/made/")}},
        HostileArchive{"Absolute", {fileEntry("App/ok.txt", "ok"), fileEntry("@/x", "escaped")}},
        HostileArchive{
            "SymlinkThenFileThroughIt",
            {fileEntry("App/ok.txt", "ok"), symlinkEntry("App/link", "@"), fileEntry("App/link/x", "escaped")}},
        HostileArchive{"RelativeSymlinkThenFolderThroughIt",
                       {symlinkEntry("up", "../outside"), folderEntry("up/made/"), fileEntry("up/made/x", "e")}},
        HostileArchive{"SymlinkThenFileOverIt", {symlinkEntry("App/link", "@/x"), fileEntry("App/link", "escaped")}}),
    [](const testing::TestParamInfo<HostileArchive>& info) { return info.param.label; });

TEST(DittoTool, RefusesToWriteThroughASymlinkAlreadyInTheDestination) {
  TempDir temp;
  fs::create_directories(temp / "dest");
  fs::create_directories(temp / "outside");
  fs::create_directory_symlink(temp / "outside", temp / "dest/App");
  writeZip(temp / "a.zip", {fileEntry("App/x", "escaped")});
  EXPECT_EQ(runTool(kDitto, {"-x", "-k", (temp / "a.zip").string(), (temp / "dest").string()}), 1);
  EXPECT_EQ(listing(temp / "outside"), std::vector<std::string>{});
}

TEST(DittoTool, KeepsSymlinksThatPointOutsideWithoutFollowingThem) {
  // A link entry on its own is only a link; writing through it is what is refused.
  TempDir temp;
  writeZip(temp / "a.zip", {folderEntry("App/"), symlinkEntry("App/tmp", "/tmp"), fileEntry("App/x", "x", 0600)});
  ASSERT_EQ(runTool(kDitto, {"-x", "-k", (temp / "a.zip").string(), (temp / "dest").string()}), 0);
  EXPECT_EQ(fs::read_symlink(temp / "dest/App/tmp"), "/tmp");
  EXPECT_EQ(modeOf(temp / "dest/App/x"), 0600u);
}

TEST(DittoTool, DropsSetIdBitsFromDownloadedModes) {
  TempDir temp;
  writeZip(temp / "a.zip", {fileEntry("App/tool", "x", 04755)});
  ASSERT_EQ(runTool(kDitto, {"-x", "-k", (temp / "a.zip").string(), (temp / "dest").string()}), 0);
  EXPECT_EQ(modeOf(temp / "dest/App/tool"), 0755u);
}

TEST(ZipExtractor, EntryComponents) {
  using Components = std::optional<std::vector<std::string>>;
  EXPECT_EQ(tools::ZipExtractor::entryComponents("a/b/c"), (Components{{"a", "b", "c"}}));
  EXPECT_EQ(tools::ZipExtractor::entryComponents("./a//b/"), (Components{{"a", "b"}}));
  EXPECT_EQ(tools::ZipExtractor::entryComponents("a..b/c.."), (Components{{"a..b", "c.."}}));
  EXPECT_EQ(tools::ZipExtractor::entryComponents("./"), (Components{std::vector<std::string>{}}));
  EXPECT_EQ(tools::ZipExtractor::entryComponents(""), std::nullopt);
  EXPECT_EQ(tools::ZipExtractor::entryComponents("/a"), std::nullopt);
  EXPECT_EQ(tools::ZipExtractor::entryComponents(".."), std::nullopt);
  EXPECT_EQ(tools::ZipExtractor::entryComponents("a/../b"), std::nullopt);
  EXPECT_EQ(tools::ZipExtractor::entryComponents("a/.."), std::nullopt);
}

TEST(ZipExtractor, LibraryRefusesDotDotAndReportsWhy) {
  TempDir temp;
  writeZip(temp / "a.zip", {fileEntry("../x", "escaped")});
  auto result = tools::ZipExtractor::extract(temp / "a.zip", temp / "dest");
  EXPECT_FALSE(result.ok);
  EXPECT_NE(result.error.find("../x"), std::string::npos) << result.error;
  EXPECT_FALSE(fs::exists(temp / "x"));
  EXPECT_FALSE(fs::exists(temp / "dest"));  // made by the call, removed again
}
