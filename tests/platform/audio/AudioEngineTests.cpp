#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <random>

#include "AudioFixtures.h"
#include "platform/audio/AudioPlayer.h"
#include "platform/audio/SdlAudioDevice.h"
#include "platform/dispatch/MainQueue.h"
#include "tests/support/TempDir.h"

using namespace platform;
using namespace audio_fixtures;
using testing_support::TempDir;

namespace {

// A sound card that opens but never runs.
class DeadDevice final : public AudioDevice {
 public:
  int sampleRate() const override { return 32000; }
  int channels() const override { return 2; }
  void setSource(std::shared_ptr<AudioRenderSource>) override {}
  bool start() override { return false; }
  void stop() override {}
  int64_t framesConsumed() override { return 0; }
};

// Finds rising edges in rendered blocks as they pass, without keeping them.
struct OnsetTap {
  std::vector<int64_t> found;
  bool above = false;
  void operator()(const float* frames, int64_t count, int64_t firstFrame, int channels) {
    for (int64_t i = 0; i < count; ++i) {
      bool now = frames[i * channels] > 0.5f;
      if (now && !above) found.push_back(firstFrame + i);
      above = now;
    }
  }
};

}  // namespace

TEST(AudioEngine, DeviceClockIsFramesRenderedOverRateAndMonotonic) {
  VirtualEngine v(48000);
  double last = -1;
  for (double step : {0.0, 0.001, 1.0 / 48000, 0.37, 2.5}) {
    v.clock->advance(step);
    double t = v.engine->deviceCurrentTime();
    EXPECT_GE(t, last);
    EXPECT_DOUBLE_EQ(t, std::floor((v.clock->now() - 1000.0) * 48000) / 48000);
    last = t;
  }
}

TEST(AudioEngine, ManyPlayersPlayAtOnce) {
  TempDir dir;
  ASSERT_TRUE(writeConstant(dir / "a.wav", 44100, 2, 1000, 0.01f));
  VirtualEngine v;
  v.device->setCapturing(true);
  std::vector<std::shared_ptr<AudioPlayer>> players;
  for (int i = 0; i < 32; ++i) {
    players.push_back(AudioPlayer::make(URL::fileURLWithPath((dir / "a.wav").string()), v.engine));
    players.back()->playAtTime(100.0 / 44100);
  }
  v.advanceToFrame(500);
  EXPECT_EQ(v.engine->mixer().activeCount(), 32u);
  EXPECT_NEAR(v.device->captured()[300 * 2], 0.32f, 0.002f);
  players.clear();  // dropping a playing player silences it
  v.advanceToFrame(600);
  EXPECT_EQ(v.engine->mixer().activeCount(), 0u);
  EXPECT_EQ(v.device->captured()[599 * 2], 0.0f);
}

TEST(AudioEngine, ADeviceThatCannotRunLeavesPlayersOnAVirtualClock) {
  TempDir dir;
  ASSERT_TRUE(writeClicks(dir / "click.wav", 44100, 2, 800));
  auto engine = std::make_shared<AudioEngine>(std::make_shared<DeadDevice>());
  EXPECT_EQ(engine->sampleRate(), 32000) << "keeps the device's format";
  auto player = AudioPlayer::make(URL::fileURLWithPath((dir / "click.wav").string()), engine);
  ASSERT_TRUE(player);
  EXPECT_NEAR(player->duration(), 800.0 / 44100, 1e-9);
  const double start = player->deviceCurrentTime();
  ASSERT_TRUE(player->play());
  auto queue = std::make_shared<MainQueue>();
  // Real time passes on the stand-in clock; the short file plays out.
  EXPECT_TRUE(queue->pumpUntil([&] { return !player->isPlaying(); }, 30));
  EXPECT_GT(player->deviceCurrentTime(), start);
}

TEST(AudioEngine, SdlDeviceClockAdvancesAndAFilePlaysToItsEnd) {
  // The dummy driver: no sound card needed, and nothing audible.
  ::setenv("SDL_AUDIODRIVER", "dummy", 1);
  auto device = SdlAudioDevice::open();
  ASSERT_TRUE(device) << "SDL's dummy audio driver should always open";
  auto engine = std::make_shared<AudioEngine>(device);
  TempDir dir;
  // At 22050 Hz: whatever rate the device grants, the file is resampled to it.
  ASSERT_TRUE(writeClicks(dir / "click.wav", 22050, 1, 5512));
  auto player = AudioPlayer::make(URL::fileURLWithPath((dir / "click.wav").string()), engine);
  ASSERT_TRUE(player);
  auto queue = std::make_shared<MainQueue>();
  const int64_t first = engine->deviceFrame();
  ASSERT_TRUE(queue->pumpUntil([&] { return engine->deviceFrame() > first; }, 30));
  const int64_t started = engine->deviceFrame();
  ASSERT_TRUE(player->play());
  EXPECT_TRUE(player->isPlaying());
  ASSERT_TRUE(queue->pumpUntil([&] { return !player->isPlaying(); }, 60));
  // Counted in frames: the dummy driver's clock does not follow the wall clock.
  EXPECT_GE(engine->deviceFrame() - started, static_cast<int64_t>(0.25 * engine->sampleRate()) - 1);
  EXPECT_GE(player->deviceCurrentTime(), static_cast<double>(started) / engine->sampleRate() + 0.249);

  // Nothing plays: the card is closed a moment later, and its clock runs on.
  // The engine marks the device resting just after it closes the card.
  ASSERT_TRUE(queue->pumpUntil([&] { return engine->deviceSuspended(); }, 30));
  EXPECT_TRUE(device->suspended());
  const int64_t resting = engine->deviceFrame();
  ASSERT_TRUE(queue->pumpUntil([&] { return engine->deviceFrame() > resting; }, 30));
  // A start opens it again and plays to the end.
  ASSERT_TRUE(player->play());
  EXPECT_FALSE(device->suspended());
  ASSERT_TRUE(queue->pumpUntil([&] { return !player->isPlaying(); }, 60));
  EXPECT_GE(engine->deviceFrame(), resting);
}

// Two players on one 65-second file, rounds every 60 seconds for 30
// minutes, scheduled as a sound session does: a tick every 0.5 s (with
// jitter) schedules the next round with playAtTime once its start is less
// than 2 s away. Every round must begin on exactly its device frame. (A
// modest rate keeps the 30 rendered minutes quick under the sanitizers; the
// frame arithmetic is the same at any rate.)
TEST(AudioEngine, ThirtyMinuteTwoPlayerSessionStartsEveryRoundOnItsFrame) {
  constexpr int kRate = 16000;
  constexpr double kPeriod = 60;
  constexpr int kRounds = 30;
  TempDir dir;
  ASSERT_TRUE(writeClicks(dir / "round.wav", kRate, 2, 65 * kRate));
  VirtualEngine v(kRate);
  auto queue = std::make_shared<MainQueue>(v.clock);
  OnsetTap tap;
  v.device->setTap([&](const float* f, int64_t n, int64_t first) { tap(f, n, first, 2); });
  const URL url = URL::fileURLWithPath((dir / "round.wav").string());
  std::vector<std::shared_ptr<AudioPlayer>> players = {AudioPlayer::make(url, v.engine),
                                                       AudioPlayer::make(url, v.engine)};
  ASSERT_TRUE(players[0] && players[1]);
  for (auto& p : players) {
    p->prepareToPlay();
    p->setNumberOfLoops(0);
  }

  std::vector<int64_t> expected;
  // Round 0 from position 0, at once.
  queue->runFor(3.21);
  const double origin = players[0]->deviceCurrentTime();
  players[0]->setCurrentTime(0);
  players[0]->play();
  expected.push_back(v.engine->deviceFrame());
  int scheduled = 0;

  std::mt19937 random(7);
  std::uniform_real_distribution<double> jitter(0, 0.2);
  std::function<void()> tick = [&] {
    int next = scheduled + 1;
    if (next >= kRounds) return;
    double start = origin + next * kPeriod;
    double now = players[0]->deviceCurrentTime();
    if (start - now < 2.0) {
      auto& p = players[next % 2];
      p->stop();
      p->setCurrentTime(0);
      p->prepareToPlay();
      double at = std::max(players[0]->deviceCurrentTime() + 0.01, start);
      ASSERT_TRUE(p->playAtTime(at));
      expected.push_back(std::llround(at * kRate));
      scheduled = next;
    }
    queue->asyncAfter(0.5 + jitter(random), tick);
  };
  queue->async(tick);
  queue->runFor(1805.5 + 1);
  v.device->catchUp();

  ASSERT_EQ(expected.size(), static_cast<size_t>(kRounds));
  for (int i = 1; i < kRounds; ++i) {
    EXPECT_EQ(expected[i], std::llround((origin + i * kPeriod) * kRate)) << "round " << i << " scheduled late";
  }
  EXPECT_EQ(tap.found, expected);
}
