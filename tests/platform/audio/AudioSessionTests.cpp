/*
 * Exercises AudioSession: setCategory checks its category and mode names and reports failure as a
 * returned error, setActive keeps an activation flag with a call count and the last options, and
 * interruption posts reach observers of a NotificationCenter installed as the default center.
 */
#include <gtest/gtest.h>

#include "platform/audio/AudioSession.h"
#include "platform/foundation/NotificationCenter.h"

using namespace platform;

TEST(AudioSession, CategoryAndModeFailInBandWhenUnknown) {
  AudioSession session;
  // Success returns no error; the trailing 0 passes no options.
  EXPECT_EQ(session.setCategory(AudioSession::categoryPlayback, AudioSession::modeDefault, 0), std::nullopt);
  EXPECT_EQ(session.category(), AudioSession::categoryPlayback);
  EXPECT_EQ(session.mode(), AudioSession::modeDefault);
  // An unknown category or an empty mode returns its own error value, and the category stays as
  // set before.
  EXPECT_EQ(session.setCategory("Loud", AudioSession::modeDefault, 0), AudioSession::Error::unknownCategory);
  EXPECT_EQ(session.setCategory(AudioSession::categoryAmbient, "", 0), AudioSession::Error::unknownMode);
  EXPECT_EQ(session.category(), AudioSession::categoryPlayback) << "a failed call changes nothing";
}

TEST(AudioSession, SetActiveRecordsTheNotifyOthersOption) {
  AudioSession session;
  EXPECT_FALSE(session.isActive());
  EXPECT_EQ(session.setActive(true, 0), std::nullopt);
  EXPECT_TRUE(session.isActive());
  EXPECT_EQ(session.setActive(false, AudioSession::setActiveOptionNotifyOthersOnDeactivation), std::nullopt);
  EXPECT_FALSE(session.isActive());
  // Only the options of the latest call are kept: the second call's option, whose value is 1.
  EXPECT_EQ(session.lastSetActiveOptions(), 1u);
  // Both calls count, activation and deactivation alike.
  EXPECT_EQ(session.setActiveCount(), 2);
}

TEST(AudioSession, InterruptionsArePostedWithUnsignedValuesFromTheSharedSession) {
  auto center = std::make_shared<NotificationCenter>();
  NotificationCenter::setDefaultCenter(center);
  auto session = std::make_shared<AudioSession>();
  // Posts from the shared instance carry it as the notification's object; other sessions post with
  // a null object.
  AudioSession::setSharedInstance(session);
  std::vector<Notification> seen;
  auto token = center->addObserver(AudioSession::interruptionNotification, nullptr, nullptr,
                                   [&](const Notification& n) { seen.push_back(n); });
  AudioSession::sharedInstance().postInterruptionBegan();
  AudioSession::sharedInstance().postInterruptionEnded(AudioSession::interruptionOptionShouldResume);
  AudioSession::sharedInstance().postInterruption(2, std::nullopt);
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].object.get(), session.get());
  // Began posts type 1 with no option entry; ended posts type 0 with the given option;
  // postInterruption passes its type through unchanged.
  EXPECT_EQ(seen[0].unsignedValue(AudioSession::interruptionTypeKey), 1u);
  EXPECT_FALSE(seen[0].unsignedValue(AudioSession::interruptionOptionKey));
  EXPECT_EQ(seen[1].unsignedValue(AudioSession::interruptionTypeKey), 0u);
  EXPECT_EQ(seen[1].unsignedValue(AudioSession::interruptionOptionKey), 1u);
  EXPECT_EQ(seen[2].unsignedValue(AudioSession::interruptionTypeKey), 2u);
  EXPECT_FALSE(seen[2].unsignedValue(AudioSession::interruptionOptionKey));
  AudioSession local;  // not shared: posts without a sender
  local.postInterruptionBegan();
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[3].object, nullptr);
  center->removeObserver(token);
  // Both global slots are cleared so later tests do not inherit this session or center.
  AudioSession::setSharedInstance(nullptr);
  NotificationCenter::setDefaultCenter(nullptr);
}
