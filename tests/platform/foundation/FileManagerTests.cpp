/*
 * Exercises FileManager against real folders: folder lookup from an injected environment, folder
 * creation, existence and writability checks, removal, moving, atomic writing, replacing, reading,
 * listing and free-space queries. Each test builds its own tree with the TempDir helpers, calls
 * the manager, and then inspects the disk directly through std::filesystem and POSIX calls rather
 * than through the manager. Tests that need a second file system look for a writable /dev/shm on
 * another device and skip otherwise. Tests whose outcome depends on privilege or resource limits
 * fork a child that drops to an ordinary user or lowers its open-file limit, and the child reports
 * back through its exit status.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <atomic>
#include <functional>
#include <map>
#include <thread>

#include "platform/foundation/FileManager.h"
#include "tests/support/TempDir.h"

using platform::FileManager;
using platform::SearchPathDirectory;
using platform::SearchPathDomainMask;
using testing_support::readFile;
using testing_support::TempDir;
using testing_support::writeFile;
namespace fs = std::filesystem;

namespace {

// Builds the lookup the manager uses in place of the process environment. The map is captured by
// value, so the function outlives the argument, and a name not in the map gives nullopt, which is
// not the same as a variable set to an empty string.
FileManager::Environment environmentOf(std::map<std::string, std::string> values) {
  return [values](const std::string& name) -> std::optional<std::string> {
    auto it = values.find(name);
    if (it == values.end()) return std::nullopt;
    return it->second;
  };
}

// Reads the permission bits of the item itself, including the set-id and sticky bits, without
// following a link; yields 0 when lstat fails, so a missing item never matches an expected mode.
mode_t modeOf(const fs::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return 0;
  return info.st_mode & 07777;
}

// Lists the bare names in a folder, sorted so comparisons do not depend on directory order; a
// missing or unreadable folder leaves the error in ec and yields an empty list.
std::vector<std::string> namesIn(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(FileManager, UserCachesDirectoryFollowsTheEnvironment) {
  struct Case {
    std::map<std::string, std::string> env;
    std::optional<std::string> expected;
  };
  // XDG_CACHE_HOME is used only when it is absolute; otherwise HOME plus /.cache is used with any
  // trailing slash dropped, so "/home/u/" gives "/home/u/.cache", and a relative or missing HOME
  // gives no folder.
  const Case cases[] = {
      {{{"XDG_CACHE_HOME", "/x/cache"}, {"HOME", "/home/u"}}, "/x/cache"},
      {{{"XDG_CACHE_HOME", "relative"}, {"HOME", "/home/u"}}, "/home/u/.cache"},
      {{{"XDG_CACHE_HOME", ""}, {"HOME", "/home/u/"}}, "/home/u/.cache"},
      {{{"HOME", "/home/u"}}, "/home/u/.cache"},
      {{{"HOME", "home/u"}}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const auto& c : cases) {
    FileManager manager(environmentOf(c.env));
    EXPECT_EQ(manager.userCachesDirectory(), c.expected);
    // The search-path lookup must agree with userCachesDirectory: one file URL when a folder is
    // known, an empty list when not.
    auto urls = manager.URLsForDirectory(SearchPathDirectory::caches, SearchPathDomainMask::user);
    if (c.expected) {
      ASSERT_EQ(urls.size(), 1u);
      EXPECT_TRUE(urls[0].isFileURL());
      EXPECT_EQ(urls[0].path(), *c.expected);
      // Appending a component adds exactly one separator.
      EXPECT_EQ(urls[0].appendingPathComponent("sounds").path(), *c.expected + "/sounds");
    } else {
      EXPECT_TRUE(urls.empty());
    }
  }
}

TEST(FileManager, AppGroupContainerIsMadePrivateAndRefusesNamesThatAreNoFolder) {
  TempDir dir;
  // Only HOME is set, so the container lands under HOME/.local/share/group-containers.
  FileManager manager(environmentOf({{"HOME", dir.str()}}));
  auto container = manager.containerURLForSecurityApplicationGroupIdentifier("group.com.tolvarin");
  ASSERT_TRUE(container);
  fs::path expected = dir / ".local/share/group-containers/group.com.tolvarin";
  EXPECT_EQ(container->path(), expected.string());
  EXPECT_TRUE(fs::is_directory(expected));
  // A newly made container is private to its owner.
  EXPECT_EQ(modeOf(expected), 0700u);
  // Asking again finds the same folder and leaves what is in it.
  writeFile(expected / "widgets.json", "{}");
  EXPECT_EQ(manager.containerURLForSecurityApplicationGroupIdentifier("group.com.tolvarin"), container);
  EXPECT_EQ(readFile(expected / "widgets.json"), "{}");

  // Names that are empty, dot entries, or contain or begin with a slash are refused, since each
  // would name something other than one child of the group-containers folder.
  for (const char* bad : {"", ".", "..", "a/b", "/abs", "../up"})
    EXPECT_FALSE(manager.containerURLForSecurityApplicationGroupIdentifier(bad)) << bad;
  // A name holding a NUL byte is refused rather than cut short at the NUL, which would have turned
  // it into "a".
  EXPECT_FALSE(manager.containerURLForSecurityApplicationGroupIdentifier(std::string("a\0b", 3)));
  // None of the refused names left anything behind; only the one valid container exists.
  EXPECT_EQ(namesIn(dir / ".local/share/group-containers"), std::vector<std::string>{"group.com.tolvarin"});

  // XDG_DATA_HOME takes precedence, so the unusable HOME is never consulted and the container goes
  // under XDG_DATA_HOME/group-containers.
  FileManager xdg(environmentOf({{"XDG_DATA_HOME", (dir / "data").string()}, {"HOME", "/nonexistent"}}));
  auto other = xdg.containerURLForSecurityApplicationGroupIdentifier("g");
  ASSERT_TRUE(other);
  EXPECT_EQ(other->path(), (dir / "data/group-containers/g").string());

  FileManager homeless(environmentOf({}));
  // With neither variable set there is no base folder, so there is no container.
  EXPECT_FALSE(homeless.containerURLForSecurityApplicationGroupIdentifier("g"));

  // A plain file where the group-containers folder belongs makes creation fail instead of being
  // overwritten.
  writeFile(dir / "blocked/group-containers", "a file where the folder should be");
  FileManager blocked(environmentOf({{"XDG_DATA_HOME", (dir / "blocked").string()}}));
  EXPECT_FALSE(blocked.containerURLForSecurityApplicationGroupIdentifier("g"));
}

TEST(FileManager, CreateDirectoryWithIntermediates) {
  TempDir dir;
  FileManager manager;
  auto deep = (dir / "a/b/c").string();
  // With intermediates, a and a/b are made on the way to c.
  EXPECT_TRUE(manager.createDirectory(deep, true));
  EXPECT_TRUE(fs::is_directory(deep));
  EXPECT_TRUE(manager.createDirectory(deep, true)) << "an existing folder is success";
  EXPECT_TRUE(manager.createDirectory(deep + "/", true));
  // Without intermediates the call acts like a single mkdir, so an existing folder counts as a
  // failure.
  EXPECT_FALSE(manager.createDirectory(deep, false)) << "without intermediates an existing folder fails";
  EXPECT_FALSE(manager.createDirectory((dir / "x/y").string(), false)) << "missing parent";
  // The mode argument sets the new folder's permission bits, read back on the next line.
  EXPECT_TRUE(manager.createDirectory((dir / "a/d").string(), false, 0750));
  EXPECT_EQ(modeOf(dir / "a/d"), 0750u);

  writeFile(dir / "file", "x");
  EXPECT_FALSE(manager.createDirectory((dir / "file").string(), true)) << "a file in the way";
  EXPECT_FALSE(manager.createDirectory((dir / "file/sub").string(), true)) << "a file in the way of a parent";
  // The failed calls must not have replaced or truncated the file that stood in the way.
  EXPECT_EQ(readFile(dir / "file"), "x");

  // The link points at a real folder, so it passes as an existing folder and can serve as a
  // parent.
  fs::create_directory_symlink(dir / "a", dir / "link");
  EXPECT_TRUE(manager.createDirectory((dir / "link").string(), true)) << "a link to a folder is a folder";
  EXPECT_TRUE(manager.createDirectory((dir / "link/new").string(), true));
  // The folder made through the link appears inside the link's target.
  EXPECT_TRUE(fs::is_directory(dir / "a/new"));

  // An empty path and a path with an embedded NUL both fail instead of creating anything.
  EXPECT_FALSE(manager.createDirectory(std::string(), true));
  EXPECT_FALSE(manager.createDirectory((dir / "n").string() + std::string("\0x", 2), true));
  // The URL overload works on file URLs; a non-file URL such as https fails.
  EXPECT_TRUE(manager.createDirectory(platform::URL::fileURLWithPath((dir / "by url").string(), true), true));
  EXPECT_TRUE(fs::is_directory(dir / "by url"));
  EXPECT_FALSE(manager.createDirectory(*platform::URL::fromString("https://h/x"), true));
}

TEST(FileManager, FileExistsFollowsLinks) {
  TempDir dir;
  FileManager manager;
  writeFile(dir / "f", "");
  fs::create_directory(dir / "d");
  fs::create_symlink(dir / "f", dir / "to-file");
  fs::create_directory_symlink(dir / "d", dir / "to-dir");
  // A dangling link counts as absent, because links are followed to their target.
  fs::create_symlink(dir / "missing", dir / "dangling");
  struct Case {
    const char* name;
    bool exists;
    bool directory;
  };
  for (const Case& c : {Case{"f", true, false}, Case{"d", true, true}, Case{"to-file", true, false},
                        Case{"to-dir", true, true}, Case{"dangling", false, false}, Case{"none", false, false}}) {
    // isDirectory starts at the opposite of the expected answer, so the check below passes only if
    // fileExists writes it, including writing false for a missing item.
    bool isDirectory = !c.directory;
    EXPECT_EQ(manager.fileExists((dir / c.name).string(), &isDirectory), c.exists) << c.name;
    EXPECT_EQ(isDirectory, c.directory) << c.name;
    // The one-argument form must give the same answer.
    EXPECT_EQ(manager.fileExists((dir / c.name).string()), c.exists) << c.name;
  }
  EXPECT_TRUE(manager.fileExists(platform::URL::fileURLWithPath((dir / "to-dir").string())));
  // A path ending in a NUL byte is not treated as the file it would name if cut at the NUL.
  EXPECT_FALSE(manager.fileExists(std::string((dir / "f").string() + std::string("\0", 1))));
}

TEST(FileManager, WritableFollowsPermissions) {
  TempDir dir;
  FileManager manager;
  writeFile(dir / "w", "");
  writeFile(dir / "r", "");
  // Leaves only owner read, so writing is refused to everyone except root.
  fs::permissions(dir / "r", fs::perms::owner_read);
  EXPECT_TRUE(manager.isWritableFile((dir / "w").string()));
  // A folder the caller may write counts as writable too.
  EXPECT_TRUE(manager.isWritableFile(dir.str()));
  // Root passes permission checks whatever the mode bits are, so the read-only case is checked
  // only for other users.
  if (::geteuid() != 0) {
    EXPECT_FALSE(manager.isWritableFile((dir / "r").string()));
  }
  // A missing item is not writable.
  EXPECT_FALSE(manager.isWritableFile((dir / "missing").string()));
}

// Folders whose owner may not write them (as an unpacked archive can leave
// them) are still removed with everything in them. Root ignores the modes,
// so the removal runs as an ordinary user when the test runs as root.
TEST(FileManager, RemoveItemOpensUpFoldersItsOwnerMayNotWrite) {
  TempDir dir;
  writeFile(dir / "tree/locked/inner/file", "x");
  writeFile(dir / "tree/locked/file", "y");
  // Read and search but no write for anyone: nothing inside such a folder can be unlinked until
  // the manager makes it writable again.
  const auto readOnly = fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read | fs::perms::group_exec |
                        fs::perms::others_read | fs::perms::others_exec;
  fs::permissions(dir / "tree/locked/inner", readOnly);
  fs::permissions(dir / "tree/locked", readOnly);
  fs::permissions(dir / "tree", readOnly);
  const std::string tree = (dir / "tree").string();
  if (geteuid() != 0) {
    EXPECT_TRUE(FileManager().removeItem(tree));
  } else {
    // The child switches to this id; the whole tree is handed to it first so that it is the owner
    // the test describes.
    constexpr uid_t kNobody = 65534;
    // lchown changes the links themselves rather than what they point to.
    for (const auto& entry : fs::recursive_directory_iterator(dir.path()))
      ASSERT_EQ(::lchown(entry.path().c_str(), kNobody, kNobody), 0);
    // The TempDir must belong to the child too, since removing tree needs write permission on its
    // parent.
    ASSERT_EQ(::chown(dir.path().c_str(), kNobody, kNobody), 0);
    const pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
      // The group is dropped before the user, because after setuid the process may no longer
      // change its group; exit status 2 tells a failed switch apart from a failed removal.
      if (setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(2);
      // _exit keeps the forked copy of the test process from running exit handlers and test
      // framework teardown; status 0 means the removal succeeded.
      _exit(FileManager().removeItem(tree) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // The child must have exited normally, not by a signal, before its status is read.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
  // Checked in the parent after either branch.
  EXPECT_FALSE(fs::exists(dir / "tree"));
}

TEST(FileManager, RemoveItemIsRecursiveAndNeverFollowsLinksOut) {
  TempDir dir;
  FileManager manager;
  writeFile(dir / "outside/keep.txt", "keep");
  writeFile(dir / "tree/a/b/file", "x");
  writeFile(dir / "tree/top", "y");
  // A link from inside the tree to a folder outside it: removal must delete the link, not descend
  // into it and delete keep.txt.
  fs::create_directory_symlink(dir / "outside", dir / "tree/a/link-to-outside");
  fs::create_symlink(dir / "outside/keep.txt", dir / "tree/link-to-file");
  fs::create_symlink(dir / "nowhere", dir / "tree/dangling");
  fs::permissions(dir / "tree/a/b", fs::perms::owner_read | fs::perms::owner_exec | fs::perms::owner_write);

  EXPECT_TRUE(manager.removeItem((dir / "tree").string()));
  // symlink_status is used so that even a leftover dangling link at the path would count as
  // present.
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "tree")));
  EXPECT_EQ(readFile(dir / "outside/keep.txt"), "keep");

  fs::create_directory_symlink(dir / "outside", dir / "top-link");
  // A link given as the top item is unlinked, and its target folder is left as it was.
  EXPECT_TRUE(manager.removeItem((dir / "top-link").string())) << "a link is removed itself";
  EXPECT_EQ(readFile(dir / "outside/keep.txt"), "keep");
  fs::create_directory_symlink(dir / "outside", dir / "slash-link");
  // With a trailing slash the path resolves through the link to its target, yet only the link may
  // be removed.
  EXPECT_TRUE(manager.removeItem((dir / "slash-link").string() + "/")) << "also when named with a trailing slash";
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "slash-link")));
  EXPECT_EQ(readFile(dir / "outside/keep.txt"), "keep");

  // Removing something that is missing reports failure.
  EXPECT_FALSE(manager.removeItem((dir / "missing").string()));
  writeFile(dir / "single", "z");
  EXPECT_TRUE(manager.removeItem(platform::URL::fileURLWithPath((dir / "single").string())));
  EXPECT_FALSE(fs::exists(dir / "single"));
}

// A chain of folders far deeper than the open-file limit (as an unpacked
// archive can leave one): each level holds a file, a link out of the tree and,
// near the bottom, a folder its owner may not write. The removal runs in a
// child whose open-file limit is 256.
TEST(FileManager, RemoveItemTakesADeepChainUnderALowFileLimit) {
  constexpr int kDepth = 1500;
  TempDir dir;
  writeFile(dir / "outside/keep.txt", "keep");
  // The chain is built with calls relative to an open descriptor, so no long path string is ever
  // formed and at most two descriptors are open at a time.
  ASSERT_EQ(::mkdir((dir / "chain").c_str(), 0755), 0);
  int at = ::open((dir / "chain").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(at, 0);
  for (int level = 0; level < kDepth; ++level) {
    // O_EXCL makes creation fail if a file is already there, so each level's file is newly made.
    int file = ::openat(at, "file", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    ASSERT_GE(file, 0);
    ::close(file);
    // Each level gets an absolute link out of the tree, which removal must unlink without
    // following.
    ASSERT_EQ(::symlinkat((dir / "outside").c_str(), at, "out"), 0);
    ASSERT_EQ(::mkdirat(at, "d", 0755), 0);
    int next = ::openat(at, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(next, 0);
    if (level == kDepth - 10) {
      ASSERT_EQ(::fchmodat(at, "d", 0500, 0), 0);
    }
    ::close(at);
    // Only the current level's descriptor is carried forward.
    at = next;
  }
  ::close(at);

  const pid_t child = fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    // With 1500 levels and a limit of 256 descriptors, the removal cannot hold one descriptor open
    // per level.
    struct rlimit limit {};
    limit.rlim_cur = limit.rlim_max = 256;
    // Both the soft and the hard limit are lowered; if that fails the child exits with 2, so a
    // setup failure shows apart from a removal failure, which gives 1.
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(2);
    _exit(FileManager().removeItem((dir / "chain").string()) ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // Nothing at all may remain at the path, not even a link.
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "chain")));
  // The links out of every level were unlinked, not followed.
  EXPECT_EQ(readFile(dir / "outside/keep.txt"), "keep");
}

TEST(FileManager, MoveItemRefusesAnOccupiedDestination) {
  TempDir dir;
  FileManager manager;
  writeFile(dir / "src", "new");
  writeFile(dir / "dst", "old");
  fs::create_symlink(dir / "nowhere", dir / "dangling");
  // Unlike a plain rename, which replaces an existing destination, moveItem refuses one, and a
  // dangling link counts as occupied even though its target is missing.
  EXPECT_FALSE(manager.moveItem((dir / "src").string(), (dir / "dst").string()));
  EXPECT_FALSE(manager.moveItem((dir / "src").string(), (dir / "dangling").string()));
  EXPECT_EQ(readFile(dir / "dst"), "old");
  EXPECT_EQ(readFile(dir / "src"), "new");

  EXPECT_TRUE(manager.moveItem((dir / "src").string(), (dir / "moved").string()));
  EXPECT_EQ(readFile(dir / "moved"), "new");
  EXPECT_FALSE(fs::exists(dir / "src"));
  // Once the source is gone, the move fails.
  EXPECT_FALSE(manager.moveItem((dir / "src").string(), (dir / "again").string())) << "no source";
  // A destination whose parent folder is missing fails and leaves the source where it was.
  EXPECT_FALSE(manager.moveItem((dir / "moved").string(), (dir / "no-folder/x").string()));
  EXPECT_EQ(readFile(dir / "moved"), "new");
}

TEST(FileManager, MoveItemAcrossFileSystemsCopiesTreeWithLinksAndModes) {
  TempDir dir;
  struct stat tmpInfo {
  }, shmInfo{};
  // A different st_dev means /dev/shm is another file system from the TempDir, so rename cannot
  // move between them and the manager has to copy; without such a writable folder the test is
  // skipped.
  if (::stat("/dev/shm", &shmInfo) != 0 || ::stat(dir.str().c_str(), &tmpInfo) != 0 ||
      tmpInfo.st_dev == shmInfo.st_dev || ::access("/dev/shm", W_OK) != 0)
    GTEST_SKIP() << "no second writable file system";
  // mkdtemp replaces the trailing XXXXXX with a unique suffix in place.
  char pattern[] = "/dev/shm/tolvarin-move-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  fs::path shm = pattern;
  // Removes the /dev/shm folder on every way out, including an early return from a failed ASSERT,
  // since the TempDir does not cover it.
  struct Cleanup {
    fs::path path;
    ~Cleanup() {
      std::error_code ec;
      fs::remove_all(path, ec);
    }
  } cleanup{shm};

  FileManager manager;
  writeFile(shm / "app/Contents/Linux/Tolvarin", "#!/bin/sh\n");
  fs::permissions(shm / "app/Contents/Linux/Tolvarin", static_cast<fs::perms>(0755));
  writeFile(shm / "app/Contents/Info.plist", "<plist/>");
  fs::permissions(shm / "app/Contents/Info.plist", static_cast<fs::perms>(0640));
  // A relative link: the copy must keep the link text as it is, not copy the file it resolves to.
  fs::create_symlink("Linux/Tolvarin", shm / "app/Contents/current");
  // An empty folder must be carried over too.
  fs::create_directory(shm / "app/empty");

  EXPECT_TRUE(manager.moveItem((shm / "app").string(), (dir / "app").string()));
  EXPECT_FALSE(fs::exists(shm / "app"));
  EXPECT_EQ(readFile(dir / "app/Contents/Linux/Tolvarin"), "#!/bin/sh\n");
  // Each file's mode survives the copy.
  EXPECT_EQ(modeOf(dir / "app/Contents/Linux/Tolvarin"), 0755u);
  EXPECT_EQ(modeOf(dir / "app/Contents/Info.plist"), 0640u);
  EXPECT_TRUE(fs::is_symlink(dir / "app/Contents/current"));
  EXPECT_EQ(fs::read_symlink(dir / "app/Contents/current"), "Linux/Tolvarin");
  EXPECT_TRUE(fs::is_directory(dir / "app/empty"));
  // Nothing but the moved tree exists in the destination folder.
  EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"app"}) << "no temporary copy left";

  writeFile(shm / "download.tmp", std::string(300000, 'd'));
  writeFile(dir / "taken", "old");
  // Across file systems an occupied destination is refused too, and its content stays untouched.
  EXPECT_FALSE(manager.moveItem((shm / "download.tmp").string(), (dir / "taken").string()));
  EXPECT_EQ(readFile(dir / "taken"), "old");
  EXPECT_TRUE(manager.moveItem((shm / "download.tmp").string(), (dir / "sound.mp3").string()));
  EXPECT_EQ(readFile(dir / "sound.mp3"), std::string(300000, 'd'));
  EXPECT_FALSE(fs::exists(shm / "download.tmp"));
  // The longest name a file may have: the copy made on the way needs room too.
  const std::string longest(255, 'n');
  writeFile(shm / "long.tmp", "long");
  EXPECT_TRUE(manager.moveItem((shm / "long.tmp").string(), (dir / longest).string()));
  EXPECT_EQ(readFile(dir / longest), "long");
  fs::remove(dir / longest);

  // A source that cannot be copied (a pipe) fails and leaves nothing behind.
  ASSERT_EQ(::mkfifo((shm / "pipe").c_str(), 0600), 0);
  EXPECT_FALSE(manager.moveItem((shm / "pipe").string(), (dir / "pipe").string()));
  // Only the items placed by earlier steps remain; the pipe's failed move left no partial copy.
  EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string>{"app", "sound.mp3", "taken"}));
}

TEST(FileManager, AtomicWriteReplacesWholeFileAndLeavesNoTemporary) {
  TempDir dir;
  FileManager manager;
  auto path = (dir / "widgets.json").string();
  // The first write creates the file; the second replaces it whole.
  EXPECT_TRUE(manager.writeAtomically(path, "first"));
  // Content with an embedded NUL is written in full: six bytes, not three.
  EXPECT_TRUE(manager.writeAtomically(path, std::string("sec\0nd", 6)));
  EXPECT_EQ(readFile(path), std::string("sec\0nd", 6));
  // createFile with empty content makes a zero-length file.
  EXPECT_TRUE(manager.createFile((dir / "empty").string(), ""));
  EXPECT_EQ(fs::file_size(dir / "empty"), 0u);
  // The mode argument sets the permission bits of the written file.
  EXPECT_TRUE(manager.writeAtomically((dir / "secret").string(), "s", 0600));
  EXPECT_EQ(modeOf(dir / "secret"), 0600u);
  // No temporary used on the way remains beside the targets.
  EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string>{"empty", "secret", "widgets.json"}));
  const std::string longest(255, 'n');
  // As with the move, a 255-byte name must still work, even though the temporary made on the way
  // needs a name of its own.
  EXPECT_TRUE(manager.writeAtomically((dir / longest).string(), "long"));
  EXPECT_EQ(readFile(dir / longest), "long");
  fs::remove(dir / longest);

  fs::create_directory(dir / "folder");
  EXPECT_FALSE(manager.writeAtomically((dir / "folder").string(), "x")) << "a folder stands at the path";
  // A missing parent folder makes the write fail.
  EXPECT_FALSE(manager.writeAtomically((dir / "missing/file").string(), "x"));
  // A trailing slash names a folder, so no file can be written there.
  EXPECT_FALSE(manager.writeAtomically((dir / "trailing/").string(), "x"));
  // The folder that stood at the path survives the failed write.
  EXPECT_TRUE(fs::is_directory(dir / "folder"));
  // The failed writes left no temporaries behind.
  EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string>{"empty", "folder", "secret", "widgets.json"}));
  EXPECT_TRUE(manager.writeAtomically(platform::URL::fileURLWithPath(path), "by url"));
  EXPECT_EQ(readFile(path), "by url");
}

TEST(FileManager, ReadsWholeAndMappedContents) {
  TempDir dir;
  FileManager manager;
  std::string bytes(200000, '\0');
  // Fills the buffer with a repeating byte pattern that includes NULs, so a read that loses,
  // shifts or stops at any byte would show.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 31);
  writeFile(dir / "data", bytes);
  writeFile(dir / "empty", "");
  fs::create_symlink(dir / "data", dir / "link");
  fs::create_directory(dir / "folder");

  EXPECT_EQ(manager.contentsAtPath((dir / "data").string()), bytes);
  // The link is followed and its target's content is returned.
  EXPECT_EQ(manager.contentsAtPath((dir / "link").string()), bytes);
  EXPECT_EQ(manager.contentsAtPath((dir / "empty").string()), "");
  // A folder has no contents to read and gives nullopt; so does a missing file.
  EXPECT_FALSE(manager.contentsAtPath((dir / "folder").string()));
  EXPECT_FALSE(manager.contentsAtPath((dir / "missing").string()));
  EXPECT_EQ(manager.contentsAtPath(platform::URL::fileURLWithPath((dir / "data").string())), bytes);

  auto mapped = manager.mappedContentsAtPath((dir / "data").string());
  ASSERT_TRUE(mapped);
  EXPECT_EQ(mapped->bytes(), bytes);
  // Moving out of the mapping leaves the source empty, with size 0.
  auto moved = std::move(*mapped);
  EXPECT_EQ(moved.size(), bytes.size());
  EXPECT_EQ(mapped->size(), 0u);
  auto empty = manager.mappedContentsAtPath((dir / "empty").string());
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->size(), 0u);
  // Mapping an empty file still succeeds and hands back a non-null data pointer, though its size
  // is 0.
  EXPECT_NE(empty->data(), nullptr);
  EXPECT_FALSE(manager.mappedContentsAtPath((dir / "folder").string()));
  EXPECT_FALSE(manager.mappedContentsAtPath((dir / "missing").string()));

  // A pipe is no file: refused at once, without waiting for a writer.
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  EXPECT_FALSE(manager.contentsAtPath((dir / "pipe").string()));
  EXPECT_FALSE(manager.mappedContentsAtPath((dir / "pipe").string()));
}

TEST(FileManager, ListsFolderContentsSorted) {
  TempDir dir;
  FileManager manager;
  writeFile(dir / "b", "");
  writeFile(dir / "a", "");
  fs::create_directory(dir / "c");
  // Names come back sorted, with files and folders mixed together.
  EXPECT_EQ(manager.contentsOfDirectory(dir.str()), (std::vector<std::string>{"a", "b", "c"}));
  // An empty folder gives an empty list, which differs from the nullopt given for a file or a
  // missing path.
  EXPECT_EQ(manager.contentsOfDirectory((dir / "c").string()), std::vector<std::string>{});
  EXPECT_FALSE(manager.contentsOfDirectory((dir / "a").string()));
  EXPECT_FALSE(manager.contentsOfDirectory((dir / "missing").string()));
}

// A wrapper a test can install as the default manager, counting calls.
class CountingFileManager : public FileManager {
 public:
  using FileManager::fileExists;
  // Overrides the two-argument check; the using-declaration above keeps the other fileExists
  // overloads visible, since declaring this one would otherwise hide them.
  bool fileExists(const std::string& path, bool* isDirectory) override {
    ++existsCalls;
    return FileManager::fileExists(path, isDirectory);
  }
  // Counts every call that reaches the override.
  int existsCalls = 0;
};

TEST(FileManager, DefaultManagerCanBeReplacedByAWrapper) {
  auto counting = std::make_shared<CountingFileManager>();
  // Installs the wrapper as the process-wide default; it stays in place until it is reset below.
  FileManager::setDefaultManager(counting);
  EXPECT_EQ(FileManager::defaultManager(), counting);
  FileManager::defaultManager()->fileExists("/");
  FileManager::defaultManager()->fileExists(platform::URL::fileURLWithPath("/"));
  // The one-argument path form and the URL form both reach the overridden two-argument method,
  // which gives 2 calls.
  EXPECT_EQ(counting->existsCalls, 2);
  // Passing null restores a default that is neither null nor the wrapper.
  FileManager::setDefaultManager(nullptr);
  EXPECT_NE(FileManager::defaultManager(), counting);
  EXPECT_NE(FileManager::defaultManager(), nullptr);
}

}  // namespace

// Whatever stands at the original's path (nothing, a file, a link, a
// dangling link, a folder with content) is replaced by the new file, and no
// temporary is left beside it.
TEST(FileManager, ReplaceItemPutsTheNewFileInPlaceOfAnything) {
  // Each case prepares what stands at sound.wav before the replacement: nothing, a file, a
  // relative link to a real file, a dangling link, or a folder with content.
  const std::vector<std::pair<std::string, std::function<void(const fs::path&)>>> cases = {
      {"nothing", [](const fs::path&) {}},
      {"file", [](const fs::path& p) { writeFile(p, "old"); }},
      {"link", [](const fs::path& p) {
         writeFile(p.parent_path() / "target", "target");
         fs::create_symlink("target", p);
       }},
      {"dangling link", [](const fs::path& p) { fs::create_symlink("nowhere", p); }},
      {"folder", [](const fs::path& p) { writeFile(p / "inner/file", "x"); }},
  };
  for (const auto& [label, make] : cases) {
    // Labels any failure with the case it came from.
    SCOPED_TRACE(label);
    // Each case gets a fresh folder, so no case sees another's leftovers.
    TempDir dir;
    FileManager manager;
    make(dir / "sound.wav");
    writeFile(dir / "download.tmp", "new");
    EXPECT_TRUE(manager.replaceItem((dir / "sound.wav").string(), (dir / "download.tmp").string()));
    EXPECT_FALSE(fs::is_symlink(dir / "sound.wav"));
    EXPECT_EQ(readFile(dir / "sound.wav"), "new");
    // symlink_status is used so that even a dangling link left at download.tmp would be caught.
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "download.tmp")));
    // Only the new file, plus the link case's target, may remain: no temporary and no original
    // moved aside.
    for (const auto& name : namesIn(dir.path())) {
      EXPECT_TRUE(name == "sound.wav" || name == "target") << name;
    }
    if (label == "link") {
      EXPECT_EQ(readFile(dir / "target"), "target") << "a link is replaced, not followed";
    }
  }
}

TEST(FileManager, ReplaceItemFailsWithoutTouchingTheOriginal) {
  TempDir dir;
  FileManager manager;
  writeFile(dir / "sound.wav", "old");
  // A missing replacement makes the call fail.
  EXPECT_FALSE(manager.replaceItem((dir / "sound.wav").string(), (dir / "missing").string()));
  // An original whose folder is missing fails, and the existing sound.wav passed as the
  // replacement stays where it was.
  EXPECT_FALSE(manager.replaceItem((dir / "no-folder/sound.wav").string(), (dir / "sound.wav").string()));
  // An empty original path fails.
  EXPECT_FALSE(manager.replaceItem("", (dir / "sound.wav").string()));
  EXPECT_EQ(readFile(dir / "sound.wav"), "old");
  // No temporary and no copy moved aside remains.
  EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"sound.wav"});
}

// A reader that keeps looking at the path while it is replaced again and
// again never finds it missing or partly written.
TEST(FileManager, ReplaceItemNeverLeavesThePathEmpty) {
  TempDir dir;
  FileManager manager;
  const auto path = dir / "sound.wav";
  // Every version written has this same content, so any read that differs from it, or comes back
  // empty, means the path was caught missing or half written.
  const std::string whole(64 * 1024, 'w');
  writeFile(path, whole);
  std::atomic<bool> done{false};
  std::atomic<int> missing{0}, partial{0}, looks{0};
  // Reads the path in a loop until told to stop; an empty read counts as missing and any other
  // mismatch as partial.
  std::thread reader([&] {
    while (!done.load()) {
      std::string bytes = readFile(path);
      if (bytes.empty()) {
        ++missing;
      } else if (bytes != whole) {
        ++partial;
      }
      ++looks;
    }
  });
  // Each round writes a fresh file beside the path and replaces the path with it, 200 times over.
  for (int i = 0; i < 200; ++i) {
    const auto next = dir / ("download-" + std::to_string(i));
    writeFile(next, whole);
    ASSERT_TRUE(manager.replaceItem(path.string(), next.string()));
  }
  while (looks.load() < 50) std::this_thread::yield();
  // The wait just before this makes sure the reader looked at least 50 times, so zero counts mean
  // something even if the replacements finished first.
  done = true;
  // The reader is joined before its counters are read.
  reader.join();
  EXPECT_EQ(missing.load(), 0);
  EXPECT_EQ(partial.load(), 0);
}

TEST(FileManager, ReplaceItemAcrossFileSystemsCopiesBesideTheOriginalFirst) {
  TempDir dir;
  struct stat tmpInfo {
  }, shmInfo{};
  // Skipped unless /dev/shm is writable and lies on a different device from the TempDir.
  if (::stat("/dev/shm", &shmInfo) != 0 || ::stat(dir.str().c_str(), &tmpInfo) != 0 ||
      tmpInfo.st_dev == shmInfo.st_dev || ::access("/dev/shm", W_OK) != 0)
    GTEST_SKIP() << "no second writable file system";
  char pattern[] = "/dev/shm/tolvarin-replace-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  fs::path shm = pattern;
  struct Cleanup {
    fs::path path;
    ~Cleanup() {
      std::error_code ec;
      fs::remove_all(path, ec);
    }
  } cleanup{shm};
  FileManager manager;
  writeFile(dir / "sound.wav", "old");
  writeFile(shm / "download.tmp", std::string(300000, 'd'));
  // The source is on the other file system, so it cannot simply be renamed over the original.
  EXPECT_TRUE(manager.replaceItem((dir / "sound.wav").string(), (shm / "download.tmp").string()));
  EXPECT_EQ(readFile(dir / "sound.wav"), std::string(300000, 'd'));
  EXPECT_FALSE(fs::exists(shm / "download.tmp"));
  // No copy made on the way is left beside the original.
  EXPECT_EQ(namesIn(dir.path()), std::vector<std::string>{"sound.wav"}) << "no temporary copy left";
}

// An empty, relative or missing TMPDIR, or one naming a file, falls back to
// the system's temporary folder.
TEST(FileManager, TemporaryDirectoryFallsBackToTheSystemFolder) {
  TempDir dir;
  writeFile(dir / "file", "x");
  // Only an absolute path to an existing folder is used, with any trailing slash dropped, so dir +
  // "/" gives dir; any other value, or none at all, gives /tmp.
  const std::vector<std::pair<std::optional<std::string>, std::string>> cases = {
      {std::nullopt, "/tmp"},
      {"", "/tmp"},
      {"relative/tmp", "/tmp"},
      {".", "/tmp"},
      {(dir / "missing").string(), "/tmp"},
      {(dir / "file").string(), "/tmp"},
      {dir.str(), dir.str()},
      {dir.str() + "/", dir.str()},
  };
  for (const auto& [value, expected] : cases) {
    // Labels failures with the value tried, or (unset).
    SCOPED_TRACE(value.value_or("(unset)"));
    std::map<std::string, std::string> env;
    // TMPDIR is set only when the case has a value, so unset and empty are tested apart.
    if (value) env["TMPDIR"] = *value;
    FileManager manager(environmentOf(env));
    EXPECT_EQ(manager.temporaryDirectory(), expected);
  }
}

TEST(FileManager, AvailableCapacityIsThatOfTheNearestExistingFolder) {
  TempDir dir;
  FileManager manager;
  // The free space of the file system holding the TempDir must be reported and must be nonzero.
  auto here = manager.availableCapacity(dir.str());
  ASSERT_TRUE(here.has_value());
  EXPECT_GT(*here, 0u);
  // A path not yet made is measured at its nearest existing ancestor, here the TempDir itself, so
  // the figure must be close to the one above.
  auto below = manager.availableCapacity((dir / "not/yet/made").string());
  ASSERT_TRUE(below.has_value());
  // The same file system; the figures may differ by what others wrote meanwhile.
  EXPECT_NEAR(static_cast<double>(*below), static_cast<double>(*here), 64.0 * 1024 * 1024);
  // An empty path has no folder to measure and gives nullopt.
  EXPECT_FALSE(manager.availableCapacity("").has_value());
}
