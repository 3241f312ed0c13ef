#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "tests/support/TempDir.h"
#include "tests/tools/support/RunTool.h"
#include "tests/tools/support/ZipFixture.h"
#include "tools/ditto/FolderChain.h"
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

// What the destination already holds is checked too, once per folder: an
// entry over or through a symlink there, or through a file, is refused before
// anything is written.
TEST(DittoTool, RefusesEntriesOverOrThroughWhatTheDestinationHolds) {
  TempDir temp;
  const std::vector<std::pair<const char*, std::vector<ZipEntry>>> cases = {
      {"file over a link", {fileEntry("App/ok", "ok"), fileEntry("App/link", "escaped")}},
      {"link over a link", {fileEntry("App/ok", "ok"), symlinkEntry("App/link", "elsewhere")}},
      {"folder over a link", {fileEntry("App/ok", "ok"), folderEntry("App/link/")}},
      {"deep through a link", {fileEntry("App/ok", "ok"), fileEntry("App/link/a/b/c", "escaped")}},
      {"through a file", {fileEntry("App/ok", "ok"), fileEntry("App/file/x", "x")}},
      {"file over a folder", {fileEntry("App/ok", "ok"), fileEntry("App/folder", "x")}},
  };
  for (const auto& [label, entries] : cases) {
    SCOPED_TRACE(label);
    fs::remove_all(temp.path() / "dest");
    fs::remove_all(temp.path() / "outside");
    fs::create_directories(temp / "outside");
    writeFile(temp / "dest/App/file", "file");
    fs::create_directories(temp / "dest/App/folder");
    fs::create_directory_symlink(temp / "outside", temp / "dest/App/link");
    writeZip(temp / "a.zip", entries);
    EXPECT_EQ(runTool(kDitto, {"-x", "-k", (temp / "a.zip").string(), (temp / "dest").string()}), 1);
    EXPECT_EQ(listing(temp / "outside"), std::vector<std::string>{});
    EXPECT_EQ(listing(temp / "dest"), (std::vector<std::string>{"App", "App/file", "App/folder", "App/link"}));
  }
}

// The writer does not rely on the check made before it: a symlink that
// appears afterwards is refused when a folder is entered, and nothing is made
// through it.
TEST(FolderChain, RefusesToEnterASymlinkAndNeverWritesThroughIt) {
  TempDir temp;
  fs::create_directories(temp / "dest/App");
  fs::create_directories(temp / "outside");
  fs::create_directory_symlink(temp / "outside", temp / "dest/App/link");
  int root = ::open((temp / "dest").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(root, 0);
  {
    std::vector<std::string> made;
    tools::FolderChain chain(root, false, made);
    std::string error;
    EXPECT_GE(chain.enter({"App", "new", "x"}, 2, error), 0) << error;
    EXPECT_TRUE(chain.currentMade());
    EXPECT_EQ(chain.enter({"App", "link", "sub"}, 3, error), -1);
    EXPECT_NE(error.find("symlink"), std::string::npos) << error;
    EXPECT_EQ(chain.leaveAll(), std::nullopt);
    EXPECT_EQ(made, std::vector<std::string>{"App/new"});
  }
  ::close(root);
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

namespace {

// Rewrites the uncompressed size every header of a zip archive declares
// (local headers and central directory), as a hostile sender could.
void declareSize(const fs::path& zip, std::uint32_t size) {
  std::string bytes = readFile(zip);
  auto put = [&](size_t at) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>((size >> (8 * i)) & 0xFF);
  };
  for (size_t at = bytes.find("PK\x03\x04"); at != std::string::npos; at = bytes.find("PK\x03\x04", at + 4))
    put(at + 22);
  for (size_t at = bytes.find("PK\x01\x02"); at != std::string::npos; at = bytes.find("PK\x01\x02", at + 4))
    put(at + 24);
  writeFile(zip, bytes);
}

// Rewrites the entry counts of the archive's end record.
void declareEntries(const fs::path& zip, std::uint16_t count) {
  std::string bytes = readFile(zip);
  size_t at = bytes.rfind("PK\x05\x06");
  ASSERT_NE(at, std::string::npos);
  for (size_t field : {at + 8, at + 10}) {
    bytes[field] = static_cast<char>(count & 0xFF);
    bytes[field + 1] = static_cast<char>(count >> 8);
  }
  writeFile(zip, bytes);
}

std::string chainName(int depth, const std::string& leaf) {
  std::string name;
  for (int i = 0; i < depth; ++i) name += "d/";
  return name + leaf;
}

}  // namespace

// An archive that says it unpacks to 3 GiB is refused from its headers,
// before anything is written, by the tool's build-time limit.
TEST(DittoTool, RefusesAnArchiveDeclaringMoreBytesThanTheLimit) {
  TempDir temp;
  writeZip(temp / "big.zip", {fileEntry("App/a.txt", "small"), fileEntry("App/b.txt", "bytes")}, true);
  declareSize(temp / "big.zip", 0xC0000000u);
  EXPECT_EQ(runTool(kDitto, {"-x", "-k", (temp / "big.zip").string(), (temp / "out").string()}), 1);
  EXPECT_FALSE(fs::exists(temp / "out"));
}

// The limits, each just within and just past, through the library with small
// limits; a destination that held something keeps exactly that.
TEST(ZipExtractor, RefusesPastEachLimitAndLeavesNothingBehind) {
  TempDir temp;
  tools::UnpackLimits limits;
  limits.maxBytes = 1000;
  limits.maxEntries = 6;
  limits.maxDepth = 5;
  struct Case {
    const char* label;
    std::vector<ZipEntry> entries;
    bool ok;
  };
  const Case cases[] = {
      {"bytes within", {fileEntry("App/a", std::string(600, 'a')), fileEntry("App/b", std::string(400, 'b'))}, true},
      {"bytes past", {fileEntry("App/a", std::string(600, 'a')), fileEntry("App/b", std::string(401, 'b'))}, false},
      {"entries within",
       {folderEntry("App/"), fileEntry("App/a", "a"), fileEntry("App/b", "b"), fileEntry("App/c", "c"),
        fileEntry("d", "d"), fileEntry("e", "e")},
       true},
      {"entries past",
       {folderEntry("App/"), fileEntry("App/a", "a"), fileEntry("App/b", "b"), fileEntry("App/c", "c"),
        fileEntry("d", "d"), fileEntry("e", "e"), fileEntry("f", "f")},
       false},
      // Folders named only inside entry paths are made too, and count.
      {"paths within", {fileEntry("a/b/c/x", "x"), fileEntry("a/b/d/y", "y")}, true},
      {"paths past", {fileEntry("a/b/c/x", "x"), fileEntry("a/b/d/y", "y"), fileEntry("a/e/z", "z")}, false},
      {"depth within", {fileEntry("a/b/c/d/e", "x")}, true},
      {"depth past", {fileEntry("App/a", "a"), fileEntry("a/b/c/d/e/f", "x")}, false},
      {"folder depth past", {folderEntry("a/b/c/d/e/f/")}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove_all(temp / "dest");
    writeFile(temp / "dest/keep.txt", "kept");
    writeZip(temp / "a.zip", c.entries);
    auto result = tools::ZipExtractor::extract(temp / "a.zip", temp / "dest", limits);
    EXPECT_EQ(result.ok, c.ok) << result.error;
    if (!c.ok) {
      EXPECT_EQ(listing(temp / "dest"), std::vector<std::string>{"keep.txt"});
    }
  }
}

// Headers that understate what the data holds: the bytes written are counted
// too, and the archive is refused once they pass the limit.
TEST(ZipExtractor, CountsTheBytesItWritesWhateverTheHeadersSay) {
  TempDir temp;
  tools::UnpackLimits limits;
  limits.maxBytes = 50000;
  writeZip(temp / "a.zip", {fileEntry("App/zeros", std::string(400000, '\0'))});
  declareSize(temp / "a.zip", 10);
  auto result = tools::ZipExtractor::extract(temp / "a.zip", temp / "dest", limits);
  EXPECT_FALSE(result.ok);
  EXPECT_NE(result.error.find("more than 50000 bytes"), std::string::npos) << result.error;
  EXPECT_FALSE(fs::exists(temp / "dest"));
}

// The entry count an archive's end record declares is refused before the
// archive library reads (and holds) that many directory entries.
TEST(ZipExtractor, RefusesAnEndRecordDeclaringTooManyEntries) {
  TempDir temp;
  tools::UnpackLimits limits;
  limits.maxEntries = 100;
  writeZip(temp / "a.zip", {fileEntry("App/a", "a")});
  declareEntries(temp / "a.zip", 60000);
  auto result = tools::ZipExtractor::extract(temp / "a.zip", temp / "dest", limits);
  EXPECT_FALSE(result.ok);
  EXPECT_NE(result.error.find("more than 100 entries"), std::string::npos) << result.error;
  EXPECT_FALSE(fs::exists(temp / "dest"));
}

// Modes from the archive are the sender's word: group and others never get
// write, set-id and sticky bits go, execute bits stay, and folders stay open
// to their owner.
TEST(DittoTool, NormalisesModesFromTheArchive) {
  TempDir temp;
  struct Case {
    const char* name;
    bool folder;
    unsigned archived;
    unsigned unpacked;
  };
  const Case cases[] = {
      {"App/world-writable", false, 0666, 0644}, {"App/world-exec", false, 0777, 0755},
      {"App/setuid", false, 04755, 0755},        {"App/setgid", false, 02775, 0755},
      {"App/private", false, 0700, 0700},        {"App/read-only", false, 0444, 0444},
      {"App/group-exec", false, 0750, 0750},     {"App/open-folder/", true, 0777, 0755},
      {"App/sticky-folder/", true, 01777, 0755}, {"App/locked-folder/", true, 0555, 0755},
      {"App/setgid-folder/", true, 02770, 0750},
  };
  std::vector<ZipEntry> entries;
  for (const auto& c : cases)
    entries.push_back(c.folder ? folderEntry(c.name, c.archived) : fileEntry(c.name, "x", c.archived));
  writeZip(temp / "a.zip", entries);
  ASSERT_EQ(runTool(kDitto, {"-x", "-k", (temp / "a.zip").string(), (temp / "dest").string()}), 0);
  for (const auto& c : cases) EXPECT_EQ(modeOf(temp / "dest" / c.name), c.unpacked) << c.name;
  EXPECT_EQ(tools::ZipExtractor::normalisedMode(06777, false), 0755u);
  EXPECT_EQ(tools::ZipExtractor::normalisedMode(0, true), 0700u);
}

// A 2,000-deep chain of folders is refused at once (each folder prefix of
// every entry was once looked up again and again, a cost that grew with the
// cube of the depth), and one just within the limit unpacks. The bound on the
// time only catches a hang.
TEST(DittoTool, RefusesAFolderChainDeeperThanTheLimitAtOnce) {
  TempDir temp;
  std::vector<ZipEntry> deep;
  for (int depth = 1; depth <= 2000; ++depth) deep.push_back(folderEntry(chainName(depth, "")));
  deep.push_back(fileEntry(chainName(2000, "x"), "x"));
  writeZip(temp / "deep.zip", deep);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(runTool(kDitto, {"-x", "-k", (temp / "deep.zip").string(), (temp / "out").string()}), 1);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  EXPECT_FALSE(fs::exists(temp / "out"));
}

// A chain as deep as the limit unpacks under a low open-file limit (the
// folders of the entry being written are not all held open), and the modes of
// folders the writer had to let go of and open again are applied.
TEST(DittoTool, UnpacksAChainAsDeepAsTheLimitUnderALowFileLimit) {
  TempDir temp;
  const int depth = static_cast<int>(tools::UnpackLimits().maxDepth);
  std::vector<ZipEntry> chain;
  for (int level = 1; level < depth; ++level) chain.push_back(folderEntry(chainName(level, ""), 0750));
  chain.push_back(fileEntry(chainName(depth - 1, "x"), "deep"));
  chain.push_back(fileEntry("top", "top"));
  writeZip(temp / "chain.zip", chain);
  ASSERT_EQ(runTool("/bin/sh", {"-c", "ulimit -n 64 && exec \"$0\" -x -k \"$1\" \"$2\"", kDitto,
                                (temp / "chain.zip").string(), (temp / "out").string()}),
            0);
  EXPECT_EQ(readFile(temp / "out" / chainName(depth - 1, "x")), "deep");
  EXPECT_EQ(readFile(temp / "out/top"), "top");
  for (int level : {1, depth / 2, depth - 1}) EXPECT_EQ(modeOf(temp / "out" / chainName(level, "")), 0750u) << level;
}

// Entries that go back and forth between folders, some of them already in the
// destination: what the archive made is removed again when a later entry is
// corrupt, and what the destination held stays.
TEST(DittoTool, AFailureLateInAnArchiveThatMovesBetweenFoldersLeavesTheDestinationAsItWas) {
  TempDir temp;
  writeFile(temp / "dest/App/keep.txt", "kept");
  const std::vector<ZipEntry> entries = {fileEntry("App/new/x", "x"),
                                         fileEntry("Other/deep/y", "y"),
                                         fileEntry("App/z", "z"),
                                         fileEntry("App/new/w", "w"),
                                         symlinkEntry("App/link", "new"),
                                         fileEntry("Other/deep/v", "v"),
                                         fileEntry("App/last.txt", "LAST-ENTRY-BYTES")};
  writeZip(temp / "good.zip", entries, true);
  ASSERT_EQ(runTool(kDitto, {"-x", "-k", (temp / "good.zip").string(), (temp / "good").string()}), 0);
  EXPECT_EQ(listing(temp / "good"),
            (std::vector<std::string>{"App", "App/last.txt", "App/link", "App/new", "App/new/w", "App/new/x", "App/z",
                                      "Other", "Other/deep", "Other/deep/v", "Other/deep/y"}));

  std::string bytes = readFile(temp / "good.zip");
  size_t at = bytes.find("LAST-ENTRY-BYTES");
  ASSERT_NE(at, std::string::npos);
  bytes[at] = 'l';
  writeFile(temp / "bad.zip", bytes);
  EXPECT_EQ(runTool(kDitto, {"-x", "-k", (temp / "bad.zip").string(), (temp / "dest").string()}), 1);
  EXPECT_EQ(listing(temp / "dest"), (std::vector<std::string>{"App", "App/keep.txt"}));
}
