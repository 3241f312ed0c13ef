/*
 * Checks the audioServices functions, which create, play and dispose sound identifiers on the
 * shared AudioEngine; SharedEngine installs a virtual one so plays can be captured and their
 * onsets counted.
 */
#include <gtest/gtest.h>

#include "AudioFixtures.h"
#include "platform/audio/SystemSounds.h"
#include "tests/support/TempDir.h"

using namespace platform;
using namespace audio_fixtures;
using testing_support::TempDir;

namespace {
// Installs its virtual engine as the shared engine for its lifetime and clears the slot on
// destruction.
struct SharedEngine {
  VirtualEngine v;
  SharedEngine() { AudioEngine::setShared(v.engine); }
  ~SharedEngine() { AudioEngine::setShared(nullptr); }
};
}  // namespace

TEST(SystemSounds, CreatePlayDispose) {
  TempDir dir;
  ASSERT_TRUE(writeClicks(dir / "chime.wav", 44100, 2, 1000));
  SharedEngine shared;
  shared.v.device->setCapturing(true);
  // Starts non-zero so the test shows that creation writes a fresh identifier.
  SystemSoundID id = 99;
  ASSERT_EQ(audioServicesCreateSystemSoundID(URL::fileURLWithPath((dir / "chime.wav").string()), &id), 0);
  EXPECT_NE(id, 0u);
  SystemSoundID second = 0;
  ASSERT_EQ(audioServicesCreateSystemSoundID(URL::fileURLWithPath((dir / "chime.wav").string()), &second), 0);
  // Each creation from the same file gets its own identifier.
  EXPECT_NE(second, id);

  shared.v.advanceToFrame(100);
  audioServicesPlaySystemSound(id);
  shared.v.advanceToFrame(300);
  audioServicesPlaySystemSound(id);  // overlapping plays are separate
  audioServicesPlaySystemSound(0);   // unknown: nothing
  shared.v.advanceToFrame(2000);
  // The two 1000-frame plays overlap, yet each click is found at its own start.
  EXPECT_EQ(onsets(shared.v.device->captured(), 2), (std::vector<int64_t>{100, 300}));

  EXPECT_EQ(audioServicesDisposeSystemSoundID(id), 0);
  // A second dispose of the same identifier fails with a non-zero status.
  EXPECT_NE(audioServicesDisposeSystemSoundID(id), 0) << "already disposed";
  audioServicesPlaySystemSound(id);
  shared.v.advanceToFrame(4000);
  // Playing a disposed identifier adds nothing, so the onset count stays at two.
  EXPECT_EQ(onsets(shared.v.device->captured(), 2).size(), 2u);
  EXPECT_EQ(audioServicesDisposeSystemSoundID(second), 0);
}

TEST(SystemSounds, FailuresGiveANonZeroStatusAndIdentifierZero) {
  TempDir dir;
  testing_support::writeFile(dir / "page.wav", "<html>nope</html>");
  testing_support::writeFile(dir / "empty.wav", "");
  std::filesystem::create_directory(dir / "folder.wav");
  SharedEngine shared;
  const URL urls[] = {
      URL::fileURLWithPath((dir / "page.wav").string()), URL::fileURLWithPath((dir / "empty.wav").string()),
      URL::fileURLWithPath((dir / "folder.wav").string()), URL::fileURLWithPath((dir / "missing.wav").string()),
      *URL::fromString("https://example.com/chime.wav")};
  // Failed creations must leave the registry's count unchanged.
  const size_t before = SystemSounds::shared().registeredCount();
  for (const auto& url : urls) {
    SystemSoundID id = 77;
    // Each case fails differently: markup in place of audio, an empty file, a folder, a missing
    // file and a non-file URL; every one also resets the identifier from 77 to 0.
    EXPECT_NE(audioServicesCreateSystemSoundID(url, &id), 0) << url.absoluteString();
    EXPECT_EQ(id, 0u) << url.absoluteString();
  }
  EXPECT_EQ(SystemSounds::shared().registeredCount(), before);
}
