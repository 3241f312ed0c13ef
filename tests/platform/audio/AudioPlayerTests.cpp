/*
 * Drives AudioPlayer against a VirtualEngine whose manual clock moves only when a test advances it
 * by frames, then reads the device's captured interleaved output and compares the frames where
 * clicks rise with the frames the schedule implies. Device times passed to playAtTime count
 * seconds from device frame 0, so a time t lands on frame llround(t * rate); currentTime is
 * instead the position within the file. Besides exact starts, the tests cover summing of
 * overlapping players, stop and resume, loop counts, refused times, streaming a two-hour file, a
 * device that rests while idle, and AAC and ALAC inputs.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <fstream>

#include "AudioFixtures.h"
#include "platform/audio/AudioPlayer.h"
#include "tests/support/TempDir.h"

using namespace platform;
using namespace audio_fixtures;
using testing_support::TempDir;

namespace {

constexpr int kRate = 44100;

// Returns the player from AudioPlayer::make for a file URL on this engine; the tests treat a null
// result as a failure to open.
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
  // Each time is still ahead of the device when scheduled, since the previous round advanced only
  // to its start plus 3000 frames. The odd fractions test rounding: 0.5 + 0.6 / 44100 is frame
  // 22050.6, rounded to 22051, and 4.0 + 0.4999 / 44100 is 176400.4999, rounded to 176400.
  for (double t : {0.25, 0.5 + 0.6 / kRate, 1.0, 1.2345678, 2.00001, 3.5 + 1.0 / 3.0, 4.0 + 0.4999 / kRate}) {
    // Stopping and rewinding puts the click back at the file's frame 0, so every round yields
    // exactly one onset.
    player->stop();
    player->setCurrentTime(0);
    ASSERT_TRUE(player->playAtTime(t));
    expected.push_back(std::llround(t * kRate));
    // 3000 frames past the start is beyond the 2000-frame file, so the player must have ended on
    // its own.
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
  // Scheduled for a frame the device passed long ago, it starts on the next rendered frame, 5000.
  ASSERT_TRUE(a->playAtTime(0.01));  // frame 441, long gone
  v.advanceToFrame(6000);
  ASSERT_TRUE(b->play());
  v.advanceToFrame(7000);
  // Both players read the same file; each sounds its click at the frame it started on.
  EXPECT_EQ(onsets(v.device->captured(), 2), (std::vector<int64_t>{5000, 6000}));
}

TEST(AudioPlayer, SetCurrentTimeOffsetsTheStartWithinTheFile) {
  TempDir dir;
  ASSERT_TRUE(writeClicks(dir / "clicks.wav", kRate, 2, 4000, {0, 1000, 3000}));
  VirtualEngine v;
  v.device->setCapturing(true);
  auto player = open(dir / "clicks.wav", v);
  // 500 frames into the file; currentTime reports the same value back before anything plays.
  player->setCurrentTime(500.0 / kRate);
  EXPECT_DOUBLE_EQ(player->currentTime(), 500.0 / kRate);
  // Device time 0.5 is frame 22050, the base of the expected onsets below.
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
  // a covers frames 0 to 999 and b, starting at frame 500, covers 500 to 1499, so the middle
  // stretch carries both.
  a->playAtTime(0);
  b->playAtTime(500.0 / kRate);
  v.advanceToFrame(2000);
  auto out = v.device->captured();
  // Reads channel 0 of a frame from the interleaved stereo buffer.
  auto at = [&](int64_t frame) { return out[static_cast<size_t>(frame * 2)]; };
  EXPECT_NEAR(at(100), 0.25f, 1e-3);
  EXPECT_NEAR(at(700), 0.5f, 1e-3);
  // The right channel sums the same way.
  EXPECT_NEAR(out[700 * 2 + 1], 0.5f, 1e-3);
  EXPECT_NEAR(at(1200), 0.25f, 1e-3);
  // Past frame 1500 both players have ended and the mix is exactly zero, not merely near it.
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
  // After 1234 rendered frames the file position is 1234 frames.
  EXPECT_DOUBLE_EQ(player->currentTime(), 1234.0 / kRate);
  player->stop();
  EXPECT_FALSE(player->isPlaying());
  EXPECT_DOUBLE_EQ(player->currentTime(), 1234.0 / kRate);
  v.advanceToFrame(3000);
  auto out = v.device->captured();
  // The last frame rendered before stop still carries the sound; from frame 1234 on every sample
  // is silent.
  EXPECT_NEAR(out[1233 * 2], 0.5f, 1e-3);
  for (size_t i = 1234 * 2; i < out.size(); ++i) ASSERT_EQ(out[i], 0.0f) << "sample " << i;
  // Playing again continues from where it stopped.
  player->play();
  // Ten more frames move the position on from 1234 to 1244.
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
  // Two loops means three passes: clicks at 0, 1000 and 2000, ending at frame 3000, so it still
  // plays at 2500 and has stopped by 5000.
  player->setNumberOfLoops(2);
  player->play();
  v.advanceToFrame(2500);
  EXPECT_TRUE(player->isPlaying());
  v.advanceToFrame(5000);
  EXPECT_FALSE(player->isPlaying());
  // A natural end rewinds the position to 0.
  EXPECT_EQ(player->currentTime(), 0.0);
  // The file is mono and the device stereo; onsets reads channel 0 of the two.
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
  // 1e300 is finite, yet it is refused like the non-finite values; as a frame at 44100 per second
  // it would lie far beyond what int64_t holds.
  for (double t : {double(NAN), double(INFINITY), -double(INFINITY), 1e300}) {
    EXPECT_FALSE(player->playAtTime(t)) << t;
    EXPECT_FALSE(player->isPlaying());
  }
  // A NaN position is taken as 0, and 99 seconds, past the end of the 100-frame file, is clamped
  // to its duration.
  player->setCurrentTime(NAN);
  EXPECT_EQ(player->currentTime(), 0.0);
  player->setCurrentTime(99);
  EXPECT_DOUBLE_EQ(player->currentTime(), player->duration());
}

namespace {

// Resident memory of this process, in bytes.
int64_t residentBytes() {
  // The second field of /proc/self/statm is the resident size in pages; the first, total size, is
  // read only to get past it.
  std::ifstream statm("/proc/self/statm");
  int64_t pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * sysconf(_SC_PAGESIZE);
}

}  // namespace

// A sound of two hours opens at once (its header and its last second are
// read, nothing more), plays from anywhere in it, and costs a few megabytes.
TEST(AudioPlayer, ATwoHourSoundOpensAtOnceAndPlaysFromAnywhere) {
  TempDir dir;
  // Half a second before the end of the 7200-second file: frame 317497950.
  const int64_t late = static_cast<int64_t>(7199.5 * kRate);
  ASSERT_TRUE(writeLongSilence(dir / "long.wav", kRate, 7200, {100, late}));
  VirtualEngine v;
  v.device->setCapturing(true);
  const int64_t before = residentBytes();
  const auto opening = std::chrono::steady_clock::now();
  auto first = open(dir / "long.wav", v);
  auto second = open(dir / "long.wav", v);
  // Only a hang is caught here; bench/audio measures the real figure.
  EXPECT_LT(std::chrono::steady_clock::now() - opening, std::chrono::seconds(5));
  ASSERT_TRUE(first && second);
  EXPECT_DOUBLE_EQ(first->duration(), 7200.0);

  // Starting from second 7199 leaves one second to play, with the late click 22050 frames into it.
  first->setCurrentTime(7199.0);
  ASSERT_TRUE(first->playAtTime(0.25));
  ASSERT_TRUE(second->playAtTime(0.5));
  // By frame 88200 first, started at 11025 with 44100 frames left, has ended; second, started from
  // the file's beginning at 22050, has not.
  v.advanceToFrame(2 * kRate);
  EXPECT_FALSE(first->isPlaying()) << "the last second has played out";
  EXPECT_TRUE(second->isPlaying());
  // The expected onsets: second's click at file frame 100 sounds at 22050 + 100 = 22150, and
  // first's late click at 11025 + 22050 = 33075.
  const int64_t start = std::llround(0.25 * kRate);
  EXPECT_EQ(onsets(v.device->captured(), 2), (std::vector<int64_t>{kRate / 2 + 100, start + late - 7199 * kRate}));
  // Generous: the decoded file would be 1.2 GiB.
  EXPECT_LT(residentBytes() - before, int64_t{200} << 20);
  second->stop();
}

// While one player streams from the middle of a file, a round scheduled on
// the other still starts on exactly its frame.
TEST(AudioPlayer, ARoundStartsOnItsFrameWhileTheOtherStreamsFromMidFile) {
  // Sixteen thousand frames a second keeps the 40-second file and the 128000 rendered frames
  // small.
  constexpr int kSlow = 16000;
  TempDir dir;
  // Clicks at the file start, 1000 frames past second 30, and at second 36.
  ASSERT_TRUE(writeClicks(dir / "round.wav", kSlow, 2, 40 * kSlow, {0, 30 * kSlow + 1000, 36 * kSlow}));
  VirtualEngine v(kSlow);
  v.device->setCapturing(true);
  auto a = open(dir / "round.wav", v);
  auto b = open(dir / "round.wav", v);
  ASSERT_TRUE(a && b);
  v.advanceToFrame(5000);
  // a plays from file frame 480000 starting at device frame 5000, so its clicks at 481000 and
  // 576000 sound at 6000 and 5000 + 96000 = 101000; the click at file frame 0 is skipped.
  a->setCurrentTime(30.0);
  ASSERT_TRUE(a->play());
  // Device frame 16123, where b's first click must land while a reads from mid-file.
  const double at = 1.0 + 123.0 / kSlow;
  ASSERT_TRUE(b->playAtTime(at));
  v.advanceToFrame(8 * kSlow);
  EXPECT_EQ(onsets(v.device->captured(), 2),
            (std::vector<int64_t>{5000 + 1000, std::llround(at * kSlow), 5000 + 6 * kSlow}));
}

// The device rests once nothing plays; its clock runs on steadily, and a
// start scheduled on it afterwards lands on its frame.
TEST(AudioPlayer, ASessionStartsOnItsFrameAfterTheDeviceRested) {
  TempDir dir;
  ASSERT_TRUE(writeClicks(dir / "click.wav", kRate, 2, 2000));
  VirtualEngine v;
  v.device->setCapturing(true);
  // Before any player starts, the engine reports its device as suspended.
  EXPECT_TRUE(v.engine->deviceSuspended()) << "nothing plays yet";
  auto player = open(dir / "click.wav", v);
  ASSERT_TRUE(player->playAtTime(0.1));
  EXPECT_FALSE(v.engine->deviceSuspended()) << "a start wakes it";
  v.advanceToFrame(kRate);
  // The 2000-frame click, started at frame 4410, ended long before frame 44100.
  EXPECT_FALSE(player->isPlaying());
  // Suspending takes an explicit call once the engine is idle; both the engine and the device then
  // report it.
  v.engine->suspendIfIdle();
  EXPECT_TRUE(v.engine->deviceSuspended());
  EXPECT_TRUE(v.device->suspended());

  // Ten seconds of rest: the clock keeps time.
  v.advanceToFrame(11 * kRate);
  // The clock reached frame 485100 while suspended, so device time reads 11.0 seconds.
  EXPECT_EQ(v.engine->deviceFrame(), 11 * kRate);
  const double now = player->deviceCurrentTime();
  EXPECT_DOUBLE_EQ(now, 11.0);
  player->stop();
  player->setCurrentTime(0);
  player->prepareToPlay();
  // Frame 485100 + 66150 + 7 = 551257, exactly as the expected onset below computes it.
  ASSERT_TRUE(player->playAtTime(now + 1.5 + 7.0 / kRate));
  EXPECT_FALSE(v.engine->deviceSuspended());
  v.advanceToFrame(14 * kRate);
  EXPECT_EQ(onsets(v.device->captured(), 2),
            (std::vector<int64_t>{std::llround(0.1 * kRate), std::llround((now + 1.5) * kRate) + 7}));
}

// AAC in M4A and ALAC, made here by the ffmpeg tool, play on their frames.
TEST(AudioPlayer, AacAndAlacFilesPlay) {
  TempDir dir;
  // One second with its click at frame 11025, converted below into a lossy and a lossless copy.
  ASSERT_TRUE(writeClicks(dir / "click.wav", kRate, 2, kRate, {kRate / 4}));
  ASSERT_TRUE(ffmpegConvert(dir / "click.wav", dir / "aac.m4a", "-c:a aac -b:a 160k"));
  ASSERT_TRUE(ffmpegConvert(dir / "click.wav", dir / "alac.m4a", "-c:a alac"));
  VirtualEngine v;
  v.device->setCapturing(true);
  auto aac = open(dir / "aac.m4a", v);
  auto alac = open(dir / "alac.m4a", v);
  ASSERT_TRUE(aac && alac);
  // The AAC copy's duration may differ from one second by up to 0.03 s, while the ALAC copy keeps
  // it exactly.
  EXPECT_NEAR(aac->duration(), 1.0, 0.03);
  EXPECT_DOUBLE_EQ(alac->duration(), 1.0);
  ASSERT_TRUE(alac->playAtTime(1.0));
  ASSERT_TRUE(aac->playAtTime(3.0));
  v.advanceToFrame(5 * kRate);
  EXPECT_FALSE(aac->isPlaying());
  // A threshold of 0.3 instead of the default 0.5; at least two rises must be found, and only the
  // first and last are checked.
  const auto found = onsets(v.device->captured(), 2, 0.3f);
  ASSERT_GE(found.size(), 2u);
  // ALAC started at device second 1, so its click is at 44100 + 11025 = 55125.
  EXPECT_EQ(found.front(), kRate + kRate / 4) << "lossless: exact";
  // AAC, started at second 3, may land within 64 frames of 132300 + 11025 = 143325.
  EXPECT_NEAR(static_cast<double>(found.back()), 3.0 * kRate + kRate / 4, 64.0);
}
