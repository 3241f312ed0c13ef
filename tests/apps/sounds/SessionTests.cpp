/*
 * Tests the timing of a sound session on the manual clock: how length and minutes give a period, a
 * round count and a total, and when the session ends. Further tests cover what pause, resume, stop
 * and a second play do to events and players, where odd start positions land, which plays are
 * refused, and what the natural end and the destroy hook release. clicks records the device frame
 * at which each round starts. A sparse WAV writer makes a two-hour file quickly for the last test.
 */
#include <chrono>
#include <cmath>
#include <fstream>
#include <limits>

#include "tests/apps/sounds/SoundsHarness.h"

using namespace platform;

namespace {
// Non-finite values used as bad start positions, lengths and minutes.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
}  // namespace

TEST_F(SoundsTest, StateBeforeAnyPlay) {
  EXPECT_EQ(state(), host::Value(host::Object{{"status", "idle"}, {"left", 0.0}, {"minutes", 0.0}, {"path", ""}}));
}

// The expected shape of one session. In the cases below, period is length minus 5, rounds is
// minutes * 60 / period rounded up but at least 1, and total is minutes * 60 + 5.
struct SessionShape {
  double length;
  double fileSeconds;
  double minutes;
  double period;
  int64_t rounds;
  double total;
  double endsAt;  // the first tick after total + 0.5
};

class SessionShapes : public SoundsTest, public ::testing::WithParamInterface<SessionShape> {};

// Every round starts at its exact device frame, and the session ends at the
// first tick after total + 0.5 with one "idle" event carrying the whole total.
TEST_P(SessionShapes, RoundsStartOnTheirFramesAndTheSessionEndsAfterTotal) {
  const auto shape = GetParam();
  const auto url = serveSound("/sounds/rain.wav", shape.fileSeconds);
  auto answer = play(url, shape.length, shape.minutes);
  ASSERT_TRUE(waitFor([&] { return answer->has_value(); }));
  EXPECT_EQ(*answer, true);
  EXPECT_EQ(peer().period(), shape.period);
  EXPECT_EQ(peer().rounds(), shape.rounds);
  EXPECT_EQ(peer().total(), shape.total);
  const double origin = peer().origin();
  EXPECT_EQ(origin, 0);
  ASSERT_EQ(statuses(), std::vector<std::string>{"playing"});
  EXPECT_EQ(events()[0].left, shape.total * 1000);

  // This lands exactly on total + 0.5 (for example 1805.5), where the session must still be
  // playing. The next half second reaches the first tick after it.
  runFor(shape.endsAt - 0.5);
  EXPECT_EQ(stateStatus(), "playing") << "no end at or before total + 0.5";
  runFor(0.5);
  EXPECT_EQ(stateStatus(), "idle");
  ASSERT_EQ(statuses(), (std::vector<std::string>{"playing", "idle"}));
  // The idle event carries the whole total, not the time left.
  EXPECT_EQ(events()[1].left, shape.total * 1000);
  EXPECT_EQ(deviceTime(), shape.endsAt);

  std::vector<int64_t> expected;
  // Round i starts at origin + i * period seconds, converted to frames and rounded. In the first
  // case, round 1 starts at 60 * kRate.
  for (int64_t i = 0; i < shape.rounds; ++i) expected.push_back(std::llround((origin + i * shape.period) * kRate));
  EXPECT_EQ(clicks, expected);
  EXPECT_FALSE(session->isActive());
  EXPECT_EQ(session->lastSetActiveOptions(), AudioSession::setActiveOptionNotifyOthersOnDeactivation);
  EXPECT_FALSE(nowPlaying->nowPlayingInfo().has_value());
  EXPECT_FALSE(peer().activity());
  EXPECT_TRUE(peer().players().empty());
}

INSTANTIATE_TEST_SUITE_P(WorkedExamples, SessionShapes,
                         ::testing::Values(
                             // 65-second file, 30 minutes: rounds at 0, 60, ..., 1740.
                             SessionShape{65, 65, 30, 60, 30, 1805, 1806},
                             // 60 / 24 = 2.5 rounds up to 3.
                             SessionShape{29, 29, 1, 24, 3, 65, 66},
                             // No minutes: one round, and the end after 5.5 although the file is longer.
                             SessionShape{30, 30, 0, 25, 1, 5, 6}));

TEST_F(SoundsTest, PauseTwiceSendsOneEventAndResumeContinuesAtThePausedPosition) {
  const auto url = serveSound("/s/rain.wav", 65);
  auto answer = play(url, 65, 30);
  ASSERT_TRUE(waitFor([&] { return answer->has_value(); }));
  runFor(100);
  call("pause");
  call("pause");
  drain();
  // The second pause adds no event.
  EXPECT_EQ(statuses(), (std::vector<std::string>{"playing", "paused"}));
  // left is the total minus the position, (1805 - 100) * 1000, and it stays there while paused.
  EXPECT_EQ(events()[1].left, (1805 - 100) * 1000.0);
  EXPECT_FALSE(peer().activity());
  EXPECT_FALSE(peer().timer());
  EXPECT_TRUE(session->isActive()) << "a pause leaves the audio session active";

  runFor(50);
  EXPECT_EQ(stateLeft(), (1805 - 100) * 1000.0);
  call("resume");
  drain();
  EXPECT_EQ(statuses(), (std::vector<std::string>{"playing", "paused", "playing"}));
  EXPECT_EQ(events()[2].left, (1805 - 100) * 1000.0);
  EXPECT_EQ(peer().origin(), 50) << "the origin moves by the paused time";
  const auto& players = peer().players();
  ASSERT_EQ(players.size(), 2u);
  EXPECT_FALSE(players[0]->isPlaying()) << "round 0 is past its end at position 100";
  EXPECT_TRUE(players[1]->isPlaying());
  // Round 1 started at 60, so at position 100 its player is 40 seconds in.
  EXPECT_NEAR(players[1]->currentTime(), 40, 0.01);
  EXPECT_TRUE(peer().activity());

  call("resume");
  drain();
  EXPECT_EQ(statuses().size(), 3u) << "resume while playing does nothing";
}

TEST_F(SoundsTest, ResumeAfterStopAndStopWhileIdle) {
  const auto url = serveSound("/s/rain.wav", 20);
  call("stop");
  drain();
  ASSERT_EQ(statuses(), std::vector<std::string>{"idle"});
  // A stop while idle before any session reports 0.
  EXPECT_EQ(events()[0].left, 0);
  EXPECT_EQ(session->setActiveCount(), 0) << "no deactivation while idle";

  auto answer = play(url, 20, 2);
  ASSERT_TRUE(waitFor([&] { return answer->has_value(); }));
  runFor(3);
  call("stop");
  drain();
  EXPECT_EQ(statuses(), (std::vector<std::string>{"idle", "playing", "idle"}));
  // A two-minute session stopped at 3 s reports the total, (120 + 5) * 1000 = 125000, not what
  // remained.
  EXPECT_EQ(events()[2].left, 125000);
  const int activations = session->setActiveCount();
  // resume while idle sends nothing, so only the stop adds an idle event.
  call("resume");
  call("stop");
  drain();
  EXPECT_EQ(statuses(), (std::vector<std::string>{"idle", "playing", "idle", "idle"}));
  EXPECT_EQ(events()[3].left, 125000) << "an idle report carries the last session's total";
  EXPECT_EQ(session->setActiveCount(), activations) << "a stop while idle does not deactivate";
  EXPECT_EQ(state(), host::Value(host::Object{
                         {"status", "idle"}, {"left", 125000.0}, {"minutes", 2.0}, {"path", "/s/rain.wav"}}));
}

// A second play over a playing or paused first session sends no idle for the first. The module is
// remade for the second pass so both passes start from the same empty state.
TEST_F(SoundsTest, SecondPlayEndsTheFirstSessionSilently) {
  for (bool pausedFirst : {true, false}) {
    SCOPED_TRACE(pausedFirst ? "first paused" : "first playing");
    if (!pausedFirst) {
      destroyModule();
      makeModule();
    }
    clearEvents();
    const auto first = serveSound(pausedFirst ? "/s/one.wav" : "/s/three.wav", 20);
    const auto second = serveSound(pausedFirst ? "/s/two.wav" : "/s/four.wav", 30);
    auto a = play(first, 20, 5, "One");
    ASSERT_TRUE(waitFor([&] { return a->has_value(); }));
    runFor(10);
    if (pausedFirst) call("pause");
    auto b = play(second, 30, 3, "Two");
    ASSERT_TRUE(waitFor([&] { return b->has_value(); }));
    EXPECT_EQ(*b, true);
    EXPECT_EQ(statuses(), pausedFirst ? (std::vector<std::string>{"playing", "paused", "playing"})
                                      : (std::vector<std::string>{"playing", "playing"}));
    EXPECT_EQ(peer().title(), "Two");
    // 185 = 3 * 60 + 5.
    EXPECT_EQ(peer().total(), 185);
    EXPECT_EQ(peer().players().size(), 2u) << "only the new session's players";
  }
}

struct StartPosition {
  double from;
  double expectedPosition;
};
class StartPositions : public SoundsTest, public ::testing::WithParamInterface<StartPosition> {};

TEST_P(StartPositions, NegativeOrNonFiniteStartsAtZero) {
  const auto url = serveSound("/s/rain.wav", 65);
  // Advancing the clock first keeps the origin from being zero, so the position is measured as
  // deviceTime minus origin.
  clock->advance(7);
  auto answer = play(url, 65, 30, "Rain", GetParam().from);
  ASSERT_TRUE(waitFor([&] { return answer->has_value(); }));
  EXPECT_EQ(*answer, true);
  EXPECT_EQ(deviceTime() - peer().origin(), GetParam().expectedPosition);
  // With from 62, left is (1805 - 62) * 1000 = 1743000.
  EXPECT_EQ(events().at(0).left, (1805 - GetParam().expectedPosition) * 1000);
}

INSTANTIATE_TEST_SUITE_P(Froms, StartPositions,
                         ::testing::Values(StartPosition{-3, 0}, StartPosition{kNaN, 0}, StartPosition{kInf, 0},
                                           StartPosition{-kInf, 0}, StartPosition{62, 62}));

TEST_F(SoundsTest, StartAt62PlaysTheLastSecondsOfRoundZeroAndRoundOne) {
  const auto url = serveSound("/s/rain.wav", 65);
  auto answer = play(url, 65, 30, "Rain", 62);
  ASSERT_TRUE(waitFor([&] { return answer->has_value(); }));
  EXPECT_EQ(peer().scheduled(), 1);
  const auto& players = peer().players();
  EXPECT_TRUE(players[0]->isPlaying());
  EXPECT_NEAR(players[0]->currentTime(), 62, 0.01);
  EXPECT_TRUE(players[1]->isPlaying());
  // Position 62 is inside round 0 (0 to 65) and 2 seconds into round 1, which starts at 60.
  EXPECT_NEAR(players[1]->currentTime(), 2, 0.01);
}

struct PastTheEnd {
  double minutes;
  double from;
};
class StartsPastTheEnd : public SoundsTest, public ::testing::WithParamInterface<PastTheEnd> {};

// A start past the total, or a negative minute count, ends the session at once. The play answers
// false with two idle events, no active session and no timer, and nothing more happens later.
TEST_P(StartsPastTheEnd, EndAtOnceWithTwoIdleEventsAndFalse) {
  const auto url = serveSound("/s/rain.wav", 65);
  auto answer = play(url, 65, GetParam().minutes, "Rain", GetParam().from);
  ASSERT_TRUE(waitFor([&] { return answer->has_value(); }));
  EXPECT_EQ(*answer, false);
  EXPECT_EQ(statuses(), (std::vector<std::string>{"idle", "idle"}));
  EXPECT_FALSE(session->isActive());
  EXPECT_FALSE(peer().timer());
  runFor(5);
  EXPECT_EQ(statuses().size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Starts, StartsPastTheEnd, ::testing::Values(PastTheEnd{30, 2000}, PastTheEnd{-1, 0}));

struct RefusedPlay {
  std::string url;  // "" means a served sound
  double length;
  double minutes;
};
class RefusedPlays : public SoundsTest, public ::testing::WithParamInterface<RefusedPlay> {};

TEST_P(RefusedPlays, StopTheRunningSessionSilentlyAndAnswerFalse) {
  const auto url = serveSound("/s/rain.wav", 65);
  auto first = play(url, 65, 30);
  ASSERT_TRUE(waitFor([&] { return first->has_value(); }));
  const int requests = server->totalRequests();
  // An empty url in the parameter reuses the served, already cached URL, so only length and
  // minutes cause the refusal.
  auto answer = play(GetParam().url.empty() ? url : GetParam().url, GetParam().length, GetParam().minutes, "Other");
  drain();
  ASSERT_TRUE(answer->has_value());
  EXPECT_EQ(*answer, false);
  // The running session is stopped without an event, and title and total keep the first session's
  // values.
  EXPECT_EQ(statuses(), std::vector<std::string>{"playing"}) << "no event";
  EXPECT_EQ(stateStatus(), "idle");
  EXPECT_EQ(peer().title(), "Rain") << "no other field changes";
  EXPECT_EQ(peer().total(), 1805);
  EXPECT_EQ(server->totalRequests(), requests);
}

// Refused: an unparsable URL, a length of 10, a non-finite length or minute count, and a huge
// minute count.
INSTANTIATE_TEST_SUITE_P(Refusals, RefusedPlays,
                         ::testing::Values(RefusedPlay{"not a url", 65, 30}, RefusedPlay{"", 10, 30},
                                           RefusedPlay{"", kNaN, 30}, RefusedPlay{"", 65, kNaN},
                                           RefusedPlay{"", 65, kInf}, RefusedPlay{"", 65, 1e300},
                                           RefusedPlay{"", kInf, kInf}));

TEST_F(SoundsTest, NaturalEndClearsNowPlayingAndEndsTheActivity) {
  const auto url = serveSound("/s/rain.wav", 20);
  auto answer = play(url, 20, 1);
  ASSERT_TRUE(waitFor([&] { return answer->has_value(); }));
  EXPECT_TRUE(peer().activity());
  EXPECT_TRUE(session->isActive());
  // 70 s is past the first tick after 65.5.
  runFor(70);
  EXPECT_EQ(statuses(), (std::vector<std::string>{"playing", "idle"}));
  EXPECT_EQ(events()[1].left, 65000);
  ASSERT_FALSE(nowPlayingSets.empty());
  // The last now-playing set is a clear.
  EXPECT_FALSE(nowPlayingSets.back().second.has_value());
  EXPECT_FALSE(session->isActive());
  EXPECT_FALSE(peer().activity());
}

// The activity a session holds is the one the desktop bridge turns into an
// idle inhibition: user-initiated, with the session's reason.
TEST_F(SoundsTest, APlayingSessionHoldsAUserInitiatedActivity) {
  const auto url = serveSound("/s/rain.wav", 20);
  auto answer = play(url, 20, 1);
  ASSERT_TRUE(waitFor([&] { return answer->has_value(); }));
  const auto activities = ProcessInfo::processInfo()->activeActivities();
  ASSERT_EQ(activities.size(), 1u);
  EXPECT_EQ(activities[0].options, ProcessInfo::kActivityUserInitiated);
  EXPECT_EQ(activities[0].reason, "Playing a Tolvarin sound");
}

// The destroy hook ends a playing or paused session silently: no event, the
// now-playing information cleared, the audio session let go, the activity ended.
TEST_F(SoundsTest, TheDestroyHookEndsAPlayingOrPausedSessionSilently) {
  // Each pass plays, optionally pauses, then destroys. The second pass remakes the module that the
  // first pass destroyed.
  for (bool paused : {false, true}) {
    SCOPED_TRACE(paused ? "paused" : "playing");
    if (!module) makeModule();
    const auto url = serveSound(paused ? "/s/paused.wav" : "/s/playing.wav", 20);
    auto answer = play(url, 20, 1);
    ASSERT_TRUE(waitFor([&] { return answer->has_value(); }));
    if (paused) {
      call("pause");
      drain();
    }
    runFor(1);
    // Cleared so that any event sent by the destroy would show.
    clearEvents();
    destroyModule();
    drain();
    EXPECT_TRUE(statuses().empty());
    ASSERT_FALSE(nowPlayingSets.empty());
    EXPECT_FALSE(nowPlayingSets.back().second.has_value());
    EXPECT_FALSE(session->isActive());
    EXPECT_TRUE(ProcessInfo::processInfo()->activeActivities().empty());
  }
}

namespace {

// A 16-bit stereo WAV file of `seconds` at `rate`, made in an instant: the
// header, then a hole that reads as silence.
void writeSparseWav(const std::filesystem::path& path, int rate, double seconds) {
  // Four bytes per frame: two channels of 16 bits.
  const uint32_t bytes = static_cast<uint32_t>(seconds * rate) * 4;
  std::string wav = "RIFF";
  auto le32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) wav.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
  };
  auto le16 = [&](uint16_t v) {
    wav.push_back(static_cast<char>(v & 0xff));
    wav.push_back(static_cast<char>(v >> 8));
  };
  // The RIFF size counts everything after its own field. "WAVE", the 24-byte fmt chunk and the
  // 8-byte data header make 36, plus the samples.
  le32(36 + bytes);
  wav += "WAVEfmt ";
  // The fmt chunk holds size 16, PCM, 2 channels, the rate, a byte rate of rate * 4, block align 4
  // and 16 bits. The built-in comma operator evaluates the calls left to right, so the fields are
  // appended in header order.
  le32(16), le16(1), le16(2), le32(static_cast<uint32_t>(rate)), le32(static_cast<uint32_t>(rate) * 4), le16(4),
      le16(16);
  wav += "data";
  le32(bytes);
  std::ofstream(path, std::ios::binary) << wav;
  // Extending the file fills the sample data with zeros without writing it, so the header is all
  // that is actually written.
  std::filesystem::resize_file(path, wav.size() + bytes);
}

}  // namespace

// A two-hour sound opens in an instant, so a stop handed to the main queue
// just after the play runs at once instead of waiting for a whole decode;
// and a session plays it from anywhere.
TEST_F(SoundsTest, ATwoHourSoundPlaysAndAStopRightAfterThePlayIsPrompt) {
  std::filesystem::create_directories(cacheFolder());
  writeSparseWav(cacheFolder() / "long.wav", kRate, 7200);
  // The file is already at the cache path for long.wav, so this URL's server is never needed.
  const std::string url = "http://127.0.0.1:9/s/long.wav";  // cached: never fetched

  const auto started = std::chrono::steady_clock::now();
  // Stop is queued right behind the play. The play answers true because it starts before the stop
  // runs.
  auto answer = play(url, 7200, 240, "Long", 3600);
  call("stop");
  ASSERT_TRUE(waitFor([&] { return answer->has_value() && stateStatus() == "idle"; }));
  // Only a hang is caught here (the whole decode took minutes).
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  EXPECT_EQ(*answer, true);
  EXPECT_EQ(statuses(), (std::vector<std::string>{"playing", "idle"}));

  clearEvents();
  // A start at 7190 is 10 seconds before the file ends. After 3 more seconds, round 0's player is
  // near 7193.
  answer = play(url, 7200, 240, "Long", 7190);
  ASSERT_TRUE(waitFor([&] { return answer->has_value(); }));
  ASSERT_EQ(*answer, true);
  ASSERT_EQ(peer().players().size(), 2u);
  EXPECT_DOUBLE_EQ(peer().players()[0]->duration(), 7200.0);
  runFor(3);
  EXPECT_TRUE(peer().players()[0]->isPlaying());
  EXPECT_NEAR(peer().players()[0]->currentTime(), 7193.0, 0.6);
  call("stop");
  drain();
  EXPECT_EQ(stateStatus(), "idle");
}
