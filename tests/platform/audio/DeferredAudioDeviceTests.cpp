#include "platform/audio/DeferredAudioDevice.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "AudioFixtures.h"
#include "platform/audio/AudioEngine.h"
#include "platform/audio/AudioPlayer.h"
#include "platform/audio/SdlAudioDevice.h"
#include "platform/dispatch/MainQueue.h"
#include "tests/support/TempDir.h"

using namespace platform;
using namespace audio_fixtures;
using testing_support::TempDir;

namespace {

// Waits until the device clock has moved past frame (real time passes).
bool clockPasses(AudioEngine& engine, int64_t frame) {
  auto queue = std::make_shared<MainQueue>();
  return queue->pumpUntil([&] { return engine.deviceFrame() > frame; }, 30);
}

}  // namespace

TEST(DeferredAudioDevice, TheCardOpensAtTheFirstSoundWithItsClockRunningOn) {
  // The dummy driver: no sound card needed, and nothing audible.
  ::setenv("SDL_AUDIODRIVER", "dummy", 1);
  int opens = 0;
  int64_t openedAt = -1;
  auto device = std::make_shared<DeferredAudioDevice>(44100, 2, [&](int rate, int channels, int64_t firstFrame) {
    ++opens;
    openedAt = firstFrame;
    return std::shared_ptr<AudioDevice>(SdlAudioDevice::openExactly(rate, channels, firstFrame));
  });
  auto engine = std::make_shared<AudioEngine>(device);
  EXPECT_EQ(engine->sampleRate(), 44100);
  EXPECT_EQ(engine->channels(), 2);
  // Made and resting: nothing opened, yet the clock runs.
  EXPECT_FALSE(device->opened());
  EXPECT_TRUE(engine->deviceSuspended());
  const int64_t resting = engine->deviceFrame();
  ASSERT_TRUE(clockPasses(*engine, resting));
  EXPECT_EQ(opens, 0);

  TempDir dir;
  ASSERT_TRUE(writeClicks(dir / "click.wav", 22050, 1, 5512));
  auto player = AudioPlayer::make(URL::fileURLWithPath((dir / "click.wav").string()), engine);
  ASSERT_TRUE(player);
  EXPECT_EQ(opens, 0) << "reading a file opens no card";
  const int64_t beforePlay = engine->deviceFrame();
  ASSERT_TRUE(player->play());
  EXPECT_EQ(opens, 1);
  EXPECT_TRUE(device->opened());
  EXPECT_FALSE(device->standingIn());
  // The card's clock takes up where the resting clock was.
  EXPECT_GE(openedAt, beforePlay);
  EXPECT_GE(engine->deviceFrame(), openedAt);
  auto queue = std::make_shared<MainQueue>();
  ASSERT_TRUE(queue->pumpUntil([&] { return !player->isPlaying(); }, 60));
  EXPECT_GE(engine->deviceFrame() - openedAt, static_cast<int64_t>(0.25 * 44100) - 1);

  // Resting again and reopened by the next start: the card is not made anew.
  ASSERT_TRUE(queue->pumpUntil([&] { return engine->deviceSuspended(); }, 30));
  ASSERT_TRUE(player->play());
  ASSERT_TRUE(queue->pumpUntil([&] { return !player->isPlaying(); }, 60));
  EXPECT_EQ(opens, 1);
}

TEST(DeferredAudioDevice, WithoutACardAStandInKeepsTimeFromTheFrameReached) {
  int opens = 0;
  auto device = std::make_shared<DeferredAudioDevice>(32000, 1, [&](int, int, int64_t) {
    ++opens;
    return std::shared_ptr<AudioDevice>();
  });
  auto engine = std::make_shared<AudioEngine>(device);
  const int64_t resting = engine->deviceFrame();
  ASSERT_TRUE(clockPasses(*engine, resting));
  TempDir dir;
  ASSERT_TRUE(writeClicks(dir / "click.wav", 32000, 1, 3200));
  auto player = AudioPlayer::make(URL::fileURLWithPath((dir / "click.wav").string()), engine);
  ASSERT_TRUE(player);
  const int64_t beforePlay = engine->deviceFrame();
  ASSERT_TRUE(player->play());
  EXPECT_TRUE(device->standingIn());
  // No jump back: the stand-in counts on from the resting clock.
  EXPECT_GE(engine->deviceFrame(), beforePlay);
  auto queue = std::make_shared<MainQueue>();
  // Real time passes on the stand-in's steady clock; the file plays out.
  EXPECT_TRUE(queue->pumpUntil([&] { return !player->isPlaying(); }, 30));
  // A card that would not open is not tried again.
  ASSERT_TRUE(player->play());
  EXPECT_TRUE(queue->pumpUntil([&] { return !player->isPlaying(); }, 30));
  EXPECT_EQ(opens, 1);
}

TEST(DeferredAudioDevice, TheDefaultEngineOpensNoCardUntilASoundStarts) {
  ::setenv("SDL_AUDIODRIVER", "dummy", 1);
  auto engine = AudioEngine::makeDefault();
  auto* device = dynamic_cast<DeferredAudioDevice*>(&engine->device());
  ASSERT_NE(device, nullptr);
  EXPECT_FALSE(device->opened());
}
