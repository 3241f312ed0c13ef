/*
 * Checks WidgetCenter's reload counting and listeners, and that TimeZoneWatch posts
 * SystemTimeZoneDidChangeNotification when a watched localtime path changes. ZoneChanges makes a
 * fresh NotificationCenter the default, and its observer counts notifications under a mutex. Tests
 * wait for a running total with a 10-second limit. The watch tests build a small zoneinfo tree
 * with a localtime symlink inside a temporary folder, so the real system zone is never touched.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>

#include "platform/foundation/NotificationCenter.h"
#include "platform/widgets/TimeZoneWatch.h"
#include "platform/widgets/WidgetCenter.h"
#include "tests/support/TempDir.h"

using namespace platform;
namespace fs = std::filesystem;

// The shared center lives for the whole process, so the count is checked relative to its value at
// the start. The listener hears two reloads, and the reload after its removal is counted but not
// heard.
TEST(WidgetCenter, CountsReloadsAndTellsItsListenersUntilRemoved) {
  auto& center = WidgetCenter::shared();
  const uint64_t before = center.reloadCount();
  int heard = 0;
  auto id = center.addReloadListener([&] { ++heard; });
  center.reloadAllTimelines();
  center.reloadAllTimelines();
  EXPECT_EQ(heard, 2);
  center.removeReloadListener(id);
  center.reloadAllTimelines();
  EXPECT_EQ(heard, 2);
  EXPECT_EQ(center.reloadCount(), before + 3);
}

namespace {

// Counts the time-zone notifications the default center delivers (on the
// posting thread) and lets the test wait for the next one.
class ZoneChanges {
 public:
  // The new center becomes the default before the observer is added, so notifications posted
  // through the default center reach this counter.
  ZoneChanges() {
    NotificationCenter::setDefaultCenter(center_);
    token_ = center_->addObserver(SystemTimeZoneDidChangeNotification, nullptr, nullptr, [this](const Notification&) {
      std::lock_guard lock(mutex_);
      ++count_;
      changed_.notify_all();
    });
  }
  // Installs another fresh default center instead of the one used before, so later tests do not
  // see this one.
  ~ZoneChanges() { NotificationCenter::setDefaultCenter(std::make_shared<NotificationCenter>()); }
  // count_ is a running total, so waitFor(2) waits for the second notification since construction.
  // Returns false if the total is not reached within 10 seconds.
  bool waitFor(int count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return count_ >= count; });
  }

 private:
  std::shared_ptr<NotificationCenter> center_ = std::make_shared<NotificationCenter>();
  NotificationCenter::Token token_;
  std::mutex mutex_;
  std::condition_variable changed_;
  int count_ = 0;
};

}  // namespace

// Three changes must each post once: a new link renamed over the old one, removal of the link, and
// a regular file written at the same path.
TEST(TimeZoneWatch, PostsWhenTheZoneLinkIsReplacedOrRewritten) {
  testing_support::TempDir dir;
  testing_support::writeFile(dir / "zoneinfo" / "Europe" / "Berlin", "TZif berlin");
  testing_support::writeFile(dir / "zoneinfo" / "Asia" / "Tokyo", "TZif tokyo");
  fs::create_symlink(dir / "zoneinfo" / "Europe" / "Berlin", dir / "localtime");
  ZoneChanges changes;
  auto watch = TimeZoneWatch::start((dir / "localtime").string());
  ASSERT_TRUE(watch);

  // The way the zone is usually changed: a new link renamed over the old.
  fs::create_symlink(dir / "zoneinfo" / "Asia" / "Tokyo", dir / "localtime.new");
  fs::rename(dir / "localtime.new", dir / "localtime");
  EXPECT_TRUE(changes.waitFor(1));

  // A plain file rewritten in place.
  fs::remove(dir / "localtime");
  EXPECT_TRUE(changes.waitFor(2));
  testing_support::writeFile(dir / "localtime", "TZif utc");
  EXPECT_TRUE(changes.waitFor(3));
  watch.reset();  // stops and joins
}

// A missing parent folder and an empty path must both give a null watch instead of a watch that
// never fires.
TEST(TimeZoneWatch, AFolderThatCannotBeWatchedGivesNoWatch) {
  testing_support::TempDir dir;
  EXPECT_FALSE(TimeZoneWatch::start((dir / "missing" / "localtime").string()));
  EXPECT_FALSE(TimeZoneWatch::start(""));
}

TEST(TimeZoneWatch, PostSystemTimeZoneDidChangeReachesObservers) {
  ZoneChanges changes;
  postSystemTimeZoneDidChange();
  EXPECT_TRUE(changes.waitFor(1));
}
