/*
 * Checks the process facts ProcessInfo reports, the replaceable shared instance returned by
 * processInfo(), and its list of activities. Listeners hear each begin and end, and a listener may
 * begin further activities from inside its callback.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/foundation/ProcessInfo.h"

using platform::ProcessInfo;

TEST(ProcessInfo, ProcessFactsAndPlatformFlags) {
  ProcessInfo info;
  EXPECT_EQ(info.processIdentifier(), ::getpid());
  ::setenv("TOLVARIN_PROCESS_INFO_TEST", "a=b", 1);
  auto environment = info.environment();
  EXPECT_EQ(environment["TOLVARIN_PROCESS_INFO_TEST"], "a=b");
  ::unsetenv("TOLVARIN_PROCESS_INFO_TEST");
  EXPECT_FALSE(info.isiOSAppOnMac()) << "this program is no phone or tablet application on a Mac";
  EXPECT_FALSE(info.isMacCatalystApp());
  EXPECT_FALSE(ProcessInfo::processInfo()->isiOSAppOnMac());

  // Flags given at construction let a test install an instance that reports running as a phone
  // app; setProcessInfo(nullptr) makes processInfo() report false again.
  auto onMac = std::make_shared<ProcessInfo>(ProcessInfo::Flags{.iOSAppOnMac = true});
  ProcessInfo::setProcessInfo(onMac);
  EXPECT_TRUE(ProcessInfo::processInfo()->isiOSAppOnMac());
  ProcessInfo::setProcessInfo(nullptr);
  EXPECT_FALSE(ProcessInfo::processInfo()->isiOSAppOnMac());
}

TEST(ProcessInfo, ActivitiesAreListedUntilEndedAndListenersHearBoth) {
  ProcessInfo info;
  std::vector<std::pair<std::string, bool>> heard;
  auto listener = info.addActivityListener(
      [&](const ProcessInfo::Activity& activity, bool began) { heard.emplace_back(activity.reason, began); });

  auto playing = info.beginActivity(0xFFFFFF, "Playing a Tolvarin sound");
  // Options of 0xFFFFFF, which the next line asserts equal kActivityUserInitiated, include the
  // idle-system-sleep bit.
  EXPECT_TRUE(playing->options & ProcessInfo::kActivityIdleSystemSleepDisabled);
  EXPECT_EQ(ProcessInfo::kActivityUserInitiated, 0xFFFFFFull);
  auto other = info.beginActivity(ProcessInfo::kActivityBackground, "other");
  // Activities are listed in the order they began, each with its own identifier.
  auto active = info.activeActivities();
  ASSERT_EQ(active.size(), 2u);
  EXPECT_EQ(active[0].reason, "Playing a Tolvarin sound");
  EXPECT_NE(active[0].identifier, active[1].identifier);

  info.endActivity(playing);
  // Ending an activity twice, or ending null, is ignored and leaves the other activity listed.
  info.endActivity(playing);  // a second end is ignored
  info.endActivity(nullptr);
  ASSERT_EQ(info.activeActivities().size(), 1u);
  EXPECT_EQ(info.activeActivities()[0].reason, "other");

  // Once the listener is removed, the end of "other" is not heard, so heard keeps exactly three
  // entries.
  info.removeActivityListener(listener);
  info.endActivity(other);
  EXPECT_TRUE(info.activeActivities().empty());
  EXPECT_EQ(heard, (std::vector<std::pair<std::string, bool>>{
                       {"Playing a Tolvarin sound", true}, {"other", true}, {"Playing a Tolvarin sound", false}}));
}

TEST(ProcessInfo, ListenerMayChangeActivitiesFromInsideANotification) {
  ProcessInfo info;
  ProcessInfo::ActivityToken inner;
  info.addActivityListener([&](const ProcessInfo::Activity& activity, bool began) {
    // Beginning an activity from inside the begin notification of another must return normally,
    // and both activities stay listed.
    if (began && activity.reason == "outer") inner = info.beginActivity(0, "inner");
  });
  auto outer = info.beginActivity(0, "outer");
  ASSERT_TRUE(inner);
  EXPECT_EQ(info.activeActivities().size(), 2u);
  info.endActivity(inner);
  info.endActivity(outer);
  EXPECT_TRUE(info.activeActivities().empty());
}
