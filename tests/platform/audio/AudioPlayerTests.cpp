#include <gtest/gtest.h>

#include <cmath>

#include "AudioFixtures.h"
#include "platform/audio/AudioPlayer.h"
#include "tests/support/TempDir.h"

using namespace platform;
using namespace audio_fixtures;
using testing_support::TempDir;

namespace {

constexpr int kRate = 44100;

std::shared_ptr<AudioPlayer> open(const std::filesystem::path& path, const VirtualEngine& v) {
  return AudioPlayer::make(URL::fileURLWithPath(path.string()), v.engine);
}

}  // namespace

TEST(AudioPlayer, PlayAtTimeStartsAtTheDeviceFrameOfEachTime) {
  TempDir dir;
  ASSERT_TRUE(writeClicks(dir / "click.wav", kRate, 2, 2000));
  VirtualEngine v;
  v.device->setCapturing(true);
  auto player = open(dir / "click.wav", v);
  ASSERT_TRUE(player);
  EXPECT_TRUE(player->prepareToPlay());

  std::vector<int64_t> expected;
  for (double t : {0.25, 0.5 + 0.6 / kRate, 1.0, 1.2345678, 2.00001, 3.5 + 1.0 / 3.0, 4.0 + 0.4999 / kRate}) {
    player->stop();
    player->setCurrentTime(0);
    ASSERT_TRUE(player->playAtTime(t));
    expected.push_back(std::llround(t * kRate));
    v.advanceToFrame(expected.back() + 3000);
    EXPECT_FALSE(player->isPlaying());
  }
  EXPECT_EQ(onsets(v.device->captured(), 2), expected);
}

TEST(AudioPlayer, ATimeAlreadyPastStartsAtOnceAndPlayStartsAtTheNextFrame) {
  TempDir dir;
  ASSERT_TRUE(writeClicks(dir / "click.wav", kRate, 2, 100));
  VirtualEngine v;
  v.device->setCapturing(true);
  auto a = open(dir / "click.wav", v);
  auto b = open(dir / "click.wav", v);
  v.advanceToFrame(5000);
  EXPECT_EQ(v.engine->deviceFrame(), 5000);
  EXPECT_DOUBLE_EQ(a->deviceCurrentTime(), 5000.0 / kRate);
  ASSERT_TRUE(a->playAtTime(0.01));  // frame 441, long gone
  v.advanceToFrame(6000);
  ASSERT_TRUE(b->play());
  v.advanceToFrame(7000);
  EXPECT_EQ(onsets(v.device->captured(), 2), (std::vector<int64_t>{5000, 6000}));
}

TEST(AudioPlayer, SetCurrentTimeOffsetsTheStartWithinTheFile) {
  TempDir dir;
  ASSERT_TRUE(writeClicks(dir / "clicks.wav", kRate, 2, 4000, {0, 1000, 3000}));
  VirtualEngine v;
  v.device->setCapturing(true);
  auto player = open(dir / "clicks.wav", v);
  player->setCurrentTime(500.0 / kRate);
  EXPECT_DOUBLE_EQ(player->currentTime(), 500.0 / kRate);
  ASSERT_TRUE(player->playAtTime(0.5));
  v.advanceToFrame(40000);
  // The click at 1000 sounds 500 frames after the start, the one at 3000
  // 2500 after; the one at 0 was skipped.
  EXPECT_EQ(onsets(v.device->captured(), 2), (std::vector<int64_t>{22050 + 500, 22050 + 2500}));
}

TEST(AudioPlayer, OverlappingPlayersSum) {
  TempDir dir;
  ASSERT_TRUE(writeConstant(dir / "a.wav", kRate, 2, 1000, 0.25f));
  VirtualEngine v;
  v.device->setCapturing(true);
  auto a = open(dir / "a.wav", v);
  auto b = open(dir / "a.wav", v);
  a->playAtTime(0);
  b->playAtTime(500.0 / kRate);
  v.advanceToFrame(2000);
  auto out = v.device->captured();
  auto at = [&](int64_t frame) { return out[static_cast<size_t>(frame * 2)]; };
  EXPECT_NEAR(at(100), 0.25f, 1e-3);
  EXPECT_NEAR(at(700), 0.5f, 1e-3);
  EXPECT_NEAR(out[700 * 2 + 1], 0.5f, 1e-3);
  EXPECT_NEAR(at(1200), 0.25f, 1e-3);
  EXPECT_EQ(at(1600), 0.0f);
}

TEST(AudioPlayer, StopSilencesAtOnceAndKeepsThePosition) {
  TempDir dir;
  ASSERT_TRUE(writeConstant(dir / "a.wav", kRate, 2, kRate * 2, 0.5f));
  VirtualEngine v;
  v.device->setCapturing(true);
  auto player = open(dir / "a.wav", v);
  player->play();
  v.advanceToFrame(1234);
  EXPECT_TRUE(player->isPlaying());
  EXPECT_DOUBLE_EQ(player->currentTime(), 1234.0 / kRate);
  player->stop();
  EXPECT_FALSE(player->isPlaying());
  EXPECT_DOUBLE_EQ(player->currentTime(), 1234.0 / kRate);
  v.advanceToFrame(3000);
  auto out = v.device->captured();
  EXPECT_NEAR(out[1233 * 2], 0.5f, 1e-3);
  for (size_t i = 1234 * 2; i < out.size(); ++i) ASSERT_EQ(out[i], 0.0f) << "sample " << i;
  // Playing again continues from where it stopped.
  player->play();
  v.advanceToFrame(3010);
  EXPECT_DOUBLE_EQ(player->currentTime(), (1234.0 + 10) / kRate);
}

TEST(AudioPlayer, NumberOfLoopsAndNaturalEnd) {
  TempDir dir;
  ASSERT_TRUE(writeClicks(dir / "click.wav", kRate, 1, 1000));
  VirtualEngine v;
  v.device->setCapturing(true);
  auto player = open(dir / "click.wav", v);
  EXPECT_DOUBLE_EQ(player->duration(), 1000.0 / kRate);
  player->setNumberOfLoops(2);
  player->play();
  v.advanceToFrame(2500);
  EXPECT_TRUE(player->isPlaying());
  v.advanceToFrame(5000);
  EXPECT_FALSE(player->isPlaying());
  EXPECT_EQ(player->currentTime(), 0.0);
  EXPECT_EQ(onsets(v.device->captured(), 2), (std::vector<int64_t>{0, 1000, 2000}));
  // 0 plays once.
  player->setNumberOfLoops(0);
  player->playAtTime(6000.0 / kRate);
  v.advanceToFrame(9000);
  EXPECT_EQ(onsets(v.device->captured(), 2), (std::vector<int64_t>{0, 1000, 2000, 6000}));
}

TEST(AudioPlayer, ANonFiniteTimeIsRefusedAndPlaysNothing) {
  TempDir dir;
  ASSERT_TRUE(writeClicks(dir / "click.wav", kRate, 2, 100));
  VirtualEngine v;
  auto player = open(dir / "click.wav", v);
  for (double t : {double(NAN), double(INFINITY), -double(INFINITY), 1e300}) {
    EXPECT_FALSE(player->playAtTime(t)) << t;
    EXPECT_FALSE(player->isPlaying());
  }
  player->setCurrentTime(NAN);
  EXPECT_EQ(player->currentTime(), 0.0);
  player->setCurrentTime(99);
  EXPECT_DOUBLE_EQ(player->currentTime(), player->duration());
}
