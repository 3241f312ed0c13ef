/*
 * Tests hidden temporary names placed beside a target file, the process start time, the sweep that
 * removes stale prefixed leftovers, and the removal of registered files at process exit. Forked
 * children play the other processes: Holder keeps a file held the way a live instance would, and
 * the exit test's child registers files and then ends through exit or quick_exit. Ages are set by
 * rewriting modification times relative to processStartTime.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "platform/foundation/TemporaryItems.h"
#include "tests/support/TempDir.h"

using platform::TemporaryItems;
using testing_support::readFile;
using testing_support::TempDir;
using testing_support::writeFile;
namespace fs = std::filesystem;

namespace {

// Sets an item's modification time to seconds before now (a link itself,
// not its target).
void age(const fs::path& path, double seconds) {
  // The moment seconds ago is split into whole seconds and nanoseconds; for example 5,250,000,000
  // ns gives tv_sec 5 and tv_nsec 250,000,000. Access and modification times get the same value.
  const auto then = std::chrono::system_clock::now() - std::chrono::duration<double>(seconds);
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(then.time_since_epoch()).count();
  timespec times[2];
  times[0].tv_sec = times[1].tv_sec = ns / 1000000000;
  times[0].tv_nsec = times[1].tv_nsec = ns % 1000000000;
  // AT_SYMLINK_NOFOLLOW ages a link itself, so its target keeps its own time.
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

std::vector<std::string> namesIn(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
  // Sorting makes the comparison independent of the order the directory yields its entries.
  std::sort(names.begin(), names.end());
  return names;
}

// A child process that holds a file the way a live instance of the program
// holds its work in progress, until the test lets it go.
class Holder {
 public:
  // The ready pipe carries the child's one-byte answer. The parent keeps the write end of the
  // release pipe open, and the child blocks reading it until that end is closed.
  explicit Holder(const fs::path& file) {
    int ready[2], release[2];
    // If a pipe cannot be made, pid_ stays -1 and held_ stays false, so held() reports false and
    // let() does nothing.
    if (::pipe(ready) != 0 || ::pipe(release) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(release[1]);
      // The child opens and holds the file itself, so the hold belongs to a process other than the
      // test.
      int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
      // The answer is 'y' only when both the open and hold() succeed.
      char c = (fd >= 0 && TemporaryItems::hold(fd)) ? 'y' : 'n';
      (void)!::write(ready[1], &c, 1);
      (void)!::read(release[0], &c, 1);
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    release_ = release[1];
    char c = 0;
    // This blocks until the child answers; a child that ends without writing makes read return 0,
    // so held_ is false.
    held_ = ::read(ready[0], &c, 1) == 1 && c == 'y';
    ::close(ready[0]);
  }
  ~Holder() { let(); }
  bool held() const { return held_; }
  // Closing the release end gives the child end-of-file, so it exits, and waitpid reaps it. The -1
  // resets let the destructor call let() again harmlessly.
  void let() {
    if (release_ >= 0) ::close(release_);
    release_ = -1;
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int release_ = -1;
  bool held_ = false;
};

}  // namespace

TEST(TemporaryItems, HiddenNamesCarryThePrefixAndFitTheFileSystem) {
  // A 255-byte name is the longest leaf a typical file system allows, so the prefixed hidden name
  // must be shortened to still fit.
  const std::string longest(255, 'n');
  for (const std::string& name : {std::string("widgets.json"), longest}) {
    auto path = TemporaryItems::hiddenPathBeside("/some/folder", name, "writing");
    auto leaf = fs::path(path).filename().string();
    EXPECT_EQ(fs::path(path).parent_path(), "/some/folder");
    EXPECT_TRUE(leaf.starts_with(".tolvarin-writing-")) << leaf;
    EXPECT_LE(leaf.size(), 255u);
  }
  // Two calls with identical arguments must produce different paths.
  EXPECT_NE(TemporaryItems::hiddenPathBeside("/f", "a", "moving"),
            TemporaryItems::hiddenPathBeside("/f", "a", "moving"));
}

TEST(TemporaryItems, ProcessStartTimeIsJustBeforeNow) {
  const double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  const double start = TemporaryItems::processStartTime();
  EXPECT_LE(start, now + 1);
  EXPECT_GT(start, now - 3600) << "a test binary does not run for an hour";
}

// Only items with the prefix, older than this process and held by nobody
// are removed; a folder goes with its content, a link without its target.
TEST(TemporaryItems, RemovesOnlyStaleItemsWithThePrefix) {
  TempDir dir;
  // old is the time elapsed since process start plus an hour; ageing by it puts an item an hour
  // before this process began, so it counts as older than the process.
  const double old = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count() -
                     TemporaryItems::processStartTime() + 3600;
  writeFile(dir / ".tolvarin-writing-1-widgets.json", "half");
  age(dir / ".tolvarin-writing-1-widgets.json", old);
  writeFile(dir / ".tolvarin-moving-2-app/Contents/file", "x");
  age(dir / ".tolvarin-moving-2-app", old);
  writeFile(dir / "target", "keep");
  fs::create_symlink("target", dir / ".tolvarin-moving-3-link");
  age(dir / ".tolvarin-moving-3-link", old);
  // This item has the prefix but is newer than the process start, and widgets.json is old but
  // lacks the prefix, so both must survive.
  writeFile(dir / ".tolvarin-writing-4-fresh", "being written now");
  writeFile(dir / "widgets.json", "mine");
  age(dir / "widgets.json", old);
  writeFile(dir / ".tolvarin-writing-5-held", "held by a live process");
  age(dir / ".tolvarin-writing-5-held", old);

  Holder holder(dir / ".tolvarin-writing-5-held");
  ASSERT_TRUE(holder.held());
  // Three items go: the old writing file, the moving folder with its contents, and the link, whose
  // target stays.
  EXPECT_EQ(TemporaryItems::removeStale(dir.str(), TemporaryItems::kHiddenPrefix), 3u);
  EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string>{".tolvarin-writing-4-fresh", ".tolvarin-writing-5-held",
                                                           "target", "widgets.json"}));
  EXPECT_EQ(readFile(dir / "target"), "keep");

  // Once its holder has ended, the held one is a crash's leftover too.
  holder.let();
  EXPECT_EQ(TemporaryItems::removeStale(dir.str(), TemporaryItems::kHiddenPrefix), 1u);
  EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string>{".tolvarin-writing-4-fresh", "target", "widgets.json"}));
  // A folder that does not exist yields 0 rather than an error.
  EXPECT_EQ(TemporaryItems::removeStale((dir / "missing").string(), TemporaryItems::kHiddenPrefix), 0u);
}

// Registered files are unlinked by exit() and quick_exit(); forgotten ones
// stay.
TEST(TemporaryItems, RegisteredFilesGoWhenTheProcessExits) {
  TempDir dir;
  for (bool quick : {false, true}) {
    SCOPED_TRACE(quick ? "quick_exit" : "exit");
    writeFile(dir / "in-flight", "partial");
    writeFile(dir / "moved-away", "kept");
    pid_t pid = ::fork();
    // Only the forked child registers files, so the test process's own exit list stays untouched.
    if (pid == 0) {
      TemporaryItems::removeAtExit((dir / "in-flight").string());
      TemporaryItems::removeAtExit((dir / "moved-away").string());
      TemporaryItems::forget((dir / "moved-away").string());
      // std::quick_exit skips atexit handlers, so this run checks that the removal is also reached
      // on the quick path.
      if (quick) std::quick_exit(0);
      std::exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_FALSE(fs::exists(dir / "in-flight"));
    EXPECT_EQ(readFile(dir / "moved-away"), "kept");
  }
}
