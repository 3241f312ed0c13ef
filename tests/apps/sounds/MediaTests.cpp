/*
 * Tests how a playing session reacts to audio-session interruptions, remote play and pause
 * commands, and now-playing updates, and what the launch subscriber sets. Media::playUntil starts
 * a 65-second sound for 30 minutes and runs the manual clock to a given position. interrupt posts
 * the raw interruption notification, so malformed payloads can be sent. Assertions read the event
 * statuses, the state and peer() fields.
 */
#include <thread>

#include "tests/apps/sounds/SoundsHarness.h"

using namespace platform;
using Status = RemoteCommandHandlerStatus;

class Media : public SoundsTest {
 protected:
  // A 65-second sound playing for 30 minutes, run to position `at`.
  void playUntil(double at) {
    const auto url = serveSound("/s/rain.wav", 65);
    auto answer = play(url, 65, 30, "Rain");
    ASSERT_TRUE(waitFor([&] { return answer->has_value(); }));
    ASSERT_EQ(*answer, true);
    // The session origin is at the start of the clock, so running for at seconds puts playback at
    // position at.
    runFor(at);
  }
  void interrupt(std::optional<UserInfo> userInfo) {
    notifications->post(AudioSession::interruptionNotification, session, std::move(userInfo));
    drain();
  }
};

// Paused at position 100 for 30 seconds. On resume, left is (1805 - 100) * 1000 = 1705000,
// unchanged by the pause, and the origin has moved from 0 to 30.
TEST_F(Media, InterruptionPausesAndItsEndWithTheResumeBitResumesAtThePausedPosition) {
  playUntil(100);
  session->postInterruptionBegan();
  drain();
  EXPECT_EQ(statuses(), (std::vector<std::string>{"playing", "paused"}));
  runFor(30);
  session->postInterruptionEnded(AudioSession::interruptionOptionShouldResume);
  drain();
  EXPECT_EQ(statuses(), (std::vector<std::string>{"playing", "paused", "playing"}));
  EXPECT_EQ(events()[2].left, 1705000);
  EXPECT_EQ(peer().origin(), 30);
}

struct InterruptionEnd {
  std::optional<UserInfo> userInfo;
  bool resumes;
};
class InterruptionEnds : public Media, public ::testing::WithParamInterface<InterruptionEnd> {};

// The script has already paused, so an interruption end resumes only when it carries a well-formed
// option with the resume bit.
TEST_P(InterruptionEnds, ResumeOnlyWithTheResumeBit) {
  playUntil(10);
  call("pause");  // paused by the script before the interruption
  drain();
  interrupt(GetParam().userInfo);
  EXPECT_EQ(stateStatus(), GetParam().resumes ? "playing" : "paused");
  // Three statuses when resumed (playing, paused, playing), two otherwise.
  EXPECT_EQ(statuses().size(), GetParam().resumes ? 3u : 2u);
}

// Both keys must be present and hold uint64_t. The same numbers as int64_t, a missing key, an
// empty dictionary or no dictionary never resume. Options 1 and 3 resume, and option 0 does not.
INSTANTIATE_TEST_SUITE_P(
    Ends, InterruptionEnds,
    ::testing::Values(InterruptionEnd{UserInfo{{AudioSession::interruptionTypeKey, uint64_t{0}},
                                               {AudioSession::interruptionOptionKey, uint64_t{1}}},
                                      true},
                      InterruptionEnd{UserInfo{{AudioSession::interruptionTypeKey, uint64_t{0}},
                                               {AudioSession::interruptionOptionKey, uint64_t{3}}},
                                      true},
                      InterruptionEnd{UserInfo{{AudioSession::interruptionTypeKey, uint64_t{2}},
                                               {AudioSession::interruptionOptionKey, uint64_t{1}}},
                                      true},
                      InterruptionEnd{UserInfo{{AudioSession::interruptionTypeKey, uint64_t{0}},
                                               {AudioSession::interruptionOptionKey, uint64_t{0}}},
                                      false},
                      InterruptionEnd{UserInfo{{AudioSession::interruptionTypeKey, uint64_t{0}}}, false},
                      InterruptionEnd{UserInfo{{AudioSession::interruptionTypeKey, int64_t{0}},
                                               {AudioSession::interruptionOptionKey, uint64_t{1}}},
                                      false},
                      InterruptionEnd{UserInfo{{AudioSession::interruptionTypeKey, uint64_t{0}},
                                               {AudioSession::interruptionOptionKey, int64_t{1}}},
                                      false},
                      InterruptionEnd{UserInfo{{AudioSession::interruptionOptionKey, uint64_t{1}}}, false},
                      InterruptionEnd{UserInfo{}, false}, InterruptionEnd{std::nullopt, false}));

// A begin whose type is a string or an int64_t, or which has no dictionary, leaves the session
// playing with no new event.
TEST_F(Media, MalformedBeginsAreIgnored) {
  playUntil(10);
  interrupt(UserInfo{{AudioSession::interruptionTypeKey, std::string("1")}});
  interrupt(UserInfo{{AudioSession::interruptionTypeKey, int64_t{1}}});
  interrupt(std::nullopt);
  EXPECT_EQ(stateStatus(), "playing");
  EXPECT_EQ(statuses().size(), 1u);
}

TEST_F(Media, InterruptionsWhileIdleDoNothing) {
  session->postInterruptionBegan();
  session->postInterruptionEnded(1);
  drain();
  EXPECT_TRUE(events().empty());
}

TEST_F(Media, RemoteCommandsDriveTheSession) {
  // A toggle while idle still answers success.
  EXPECT_EQ(commands->togglePlayPauseCommand().dispatch(), std::vector<Status>{Status::success});
  drain();
  EXPECT_TRUE(events().empty()) << "a toggle while idle does nothing";
  playUntil(10);
  EXPECT_EQ(commands->togglePlayPauseCommand().dispatch(), std::vector<Status>{Status::success});
  EXPECT_EQ(stateStatus(), "paused") << "on the main thread the command acts at once";
  EXPECT_EQ(commands->togglePlayPauseCommand().dispatch(), std::vector<Status>{Status::success});
  EXPECT_EQ(stateStatus(), "playing");
  EXPECT_EQ(commands->pauseCommand().dispatch(), std::vector<Status>{Status::success});
  // A second pause or play in a row answers success but sends no event, as the statuses list below
  // shows.
  EXPECT_EQ(commands->pauseCommand().dispatch(), std::vector<Status>{Status::success});
  EXPECT_EQ(commands->playCommand().dispatch(), std::vector<Status>{Status::success});
  EXPECT_EQ(commands->playCommand().dispatch(), std::vector<Status>{Status::success});
  EXPECT_EQ(statuses(), (std::vector<std::string>{"playing", "paused", "playing", "paused", "playing"}));
}

TEST_F(Media, RemoteCommandFromAnotherThreadActsOnTheMainQueue) {
  playUntil(10);
  std::vector<Status> answers;
  // Dispatched from another thread, the command answers success at once, but its work waits on the
  // main queue until the drain.
  std::thread([&] { answers = commands->togglePlayPauseCommand().dispatch(); }).join();
  EXPECT_EQ(answers, std::vector<Status>{Status::success});
  EXPECT_EQ(stateStatus(), "playing");
  drain();
  EXPECT_EQ(stateStatus(), "paused");
}

TEST_F(Media, HandlersOfAGoneInstanceStayAndAnswerAsGone) {
  destroyModule();
  makeModule();
  // Each command has a target from the gone instance and one from the new one, while the gone
  // instance's interruption observer has been removed.
  EXPECT_EQ(commands->playCommand().targetCount(), 2u);
  EXPECT_EQ(notifications->observerCount(), 1u);
  playUntil(10);
  // The gone instance's target answers first: commandFailed for the toggle, and success for play
  // and pause, which change nothing.
  EXPECT_EQ(commands->togglePlayPauseCommand().dispatch(),
            (std::vector<Status>{Status::commandFailed, Status::success}));
  EXPECT_EQ(stateStatus(), "paused");
  EXPECT_EQ(commands->playCommand().dispatch(), (std::vector<Status>{Status::success, Status::success}));
  EXPECT_EQ(commands->pauseCommand().dispatch(), (std::vector<Status>{Status::success, Status::success}));
  EXPECT_EQ(statuses(), (std::vector<std::string>{"playing", "paused", "playing", "paused"}));
}

// Now-playing holds five keys, and its duration is the minutes (10 min = 600 s) rather than the
// total. Updates after the first come only when more than four seconds have passed since the last
// one.
TEST_F(Media, NowPlayingShowsTheSessionAndIsThrottledToMoreThanFourSeconds) {
  const auto url = serveSound("/s/rain.wav", 65);
  auto answer = play(url, 65, 10, "Evening rain");
  ASSERT_TRUE(waitFor([&] { return answer->has_value(); }));
  runFor(20);
  std::vector<double> times;
  for (auto& [time, info] : nowPlayingSets) {
    if (!info) continue;  // the clear made by the play's first step
    times.push_back(time);
    EXPECT_EQ(info->size(), 5u);
    EXPECT_EQ(nowPlayingString(*info, MediaItemPropertyTitle), "Evening rain");
    EXPECT_EQ(nowPlayingString(*info, MediaItemPropertyArtist), "Tolvarin");
    EXPECT_EQ(nowPlayingNumber(*info, MediaItemPropertyPlaybackDuration), 600.0);
    EXPECT_EQ(nowPlayingNumber(*info, NowPlayingInfoPropertyElapsedPlaybackTime), time);
    EXPECT_EQ(nowPlayingNumber(*info, NowPlayingInfoPropertyPlaybackRate), 1.0);
  }
  // The first at once; then ticks every 0.5 s: 4.0 after the last update
  // is skipped, 4.5 updates.
  EXPECT_EQ(times, (std::vector<double>{0.0, 4.5, 9.0, 13.5, 18.0}));

  // runFor(583) takes the clock from 20 to 603, past the 600-second duration but before the
  // 605-second total.
  runFor(600 - 20 + 3);  // into the last 5 seconds
  ASSERT_FALSE(nowPlayingSets.empty());
  auto& [time, info] = nowPlayingSets.back();
  EXPECT_GT(time, 600);
  // Elapsed time is never reported higher than the duration.
  EXPECT_EQ(nowPlayingNumber(*info, NowPlayingInfoPropertyElapsedPlaybackTime), 600.0);
}

// A session started moments after another (or after launch) reaches the
// desktop's media controls at once, not when the clock next passes the
// throttle.
TEST_F(Media, EachSessionsFirstNowPlayingUpdateIsImmediate) {
  // The first session last told at 4.5 and stops. The second starts near 6, within four seconds,
  // yet its first update must not wait for the throttle.
  playUntil(5);
  call("stop");
  drain();
  runFor(1);
  const double toldBefore = peer().toldAt();
  nowPlayingSets.clear();
  const auto url = serveSound("/s/other.wav", 65);
  auto answer = play(url, 65, 10, "Second");
  ASSERT_TRUE(waitFor([&] { return answer->has_value(); }));
  ASSERT_EQ(*answer, true);
  std::vector<double> times;
  for (auto& [time, info] : nowPlayingSets) {
    if (!info) continue;
    times.push_back(time);
    EXPECT_EQ(nowPlayingString(*info, MediaItemPropertyTitle), "Second");
    EXPECT_EQ(nowPlayingNumber(*info, NowPlayingInfoPropertyElapsedPlaybackTime), 0.0);
  }
  ASSERT_EQ(times.size(), 1u) << "at the session's start";
  EXPECT_EQ(peer().toldAt(), times[0]);
  EXPECT_LT(times[0] - toldBefore, 4.0) << "within the throttle of the last update";
}

// After playUntil(5) the last update was at 4.5. Pause adds none and keeps the info, stop clears
// it, and toldAt keeps 4.5 for the next session's throttle.
TEST_F(Media, PauseLeavesNowPlayingAndTheLastUpdateMarkSurvivesTheSession) {
  playUntil(5);
  const auto sets = nowPlayingSets.size();
  call("pause");
  drain();
  EXPECT_EQ(nowPlayingSets.size(), sets);
  EXPECT_TRUE(nowPlaying->nowPlayingInfo().has_value());
  call("stop");
  drain();
  EXPECT_FALSE(nowPlaying->nowPlayingInfo().has_value());
  EXPECT_EQ(peer().toldAt(), 4.5);
}

// Of the two callbacks tried, the subscriber answers only for didFinishLaunching. At launch it
// sets the playback category, the default mode and no options.
TEST_F(Media, PlaybackSubscriberSetsThePlaybackCategoryAtLaunch) {
  TolvarinPlaybackSubscriber subscriber;
  EXPECT_TRUE(subscriber.handles(host::AppDelegateCallback::didFinishLaunching));
  EXPECT_FALSE(subscriber.handles(host::AppDelegateCallback::didBecomeActive));
  EXPECT_TRUE(subscriber.didFinishLaunching(nullptr, std::nullopt));
  EXPECT_EQ(session->category(), AudioSession::categoryPlayback);
  EXPECT_EQ(session->mode(), AudioSession::modeDefault);
  EXPECT_EQ(session->categoryOptions(), 0u);
}
