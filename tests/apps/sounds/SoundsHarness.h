#pragma once

// A sounds module on a manual clock: a main queue and a virtual audio device
// (8 kHz mono) that only move when the test runs the queue, fresh audio
// session, notification, now-playing and remote-command centres, a file
// manager that counts its calls and keeps its caches in a temporary folder,
// and a loopback HTTP server that serves the sounds.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "apps/mobile/modules/tolvarin-playback/ios/TolvarinPlaybackSubscriber.h"
#include "apps/mobile/modules/tolvarin-playback/ios/TolvarinSoundsModule.h"
#include "host/modules/AppContext.h"
#include "host/modules/ModuleDefinition.h"
#include "platform/audio/AudioEngine.h"
#include "platform/audio/AudioSession.h"
#include "platform/audio/VirtualAudioDevice.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/foundation/FileManager.h"
#include "platform/media/NowPlayingInfoCenter.h"
#include "platform/media/RemoteCommandCenter.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/TempDir.h"

// Reads the module's fields, for checks the script cannot make.
class TolvarinSoundsModuleTestPeer {
 public:
  explicit TolvarinSoundsModuleTestPeer(TolvarinSoundsModule& module) : m(module) {}
  double period() const { return m.period; }
  int64_t rounds() const { return m.rounds; }
  int64_t scheduled() const { return m.scheduled; }
  double origin() const { return m.origin; }
  double total() const { return m.total; }
  double toldAt() const { return m.toldAt; }
  const std::string& status() const { return m.status; }
  const std::string& title() const { return m.title; }
  const std::vector<std::shared_ptr<platform::AudioPlayer>>& players() const { return m.players; }
  bool downloading() const { return m.downloading != nullptr; }
  bool timer() const { return m.timer != nullptr; }
  bool activity() const { return m.activity != nullptr; }
  size_t observers() const { return m.observers.size(); }
  std::optional<platform::URL> localURL(const platform::URL& remote) {
    std::lock_guard lock(m.work_);
    return m.localURL(remote);
  }
  // fetch with a done that records what it got; answers whether a task was handed back.
  bool fetch(const platform::URL& remote, std::shared_ptr<std::optional<std::optional<platform::URL>>> got) {
    std::lock_guard lock(m.work_);
    return m.fetch(remote, [got](std::optional<platform::URL> file) { *got = file; }) != nullptr;
  }

 private:
  TolvarinSoundsModule& m;
};

// Counts the calls the module makes of the file manager.
class CountingFileManager : public platform::FileManager {
 public:
  using platform::FileManager::createDirectory;
  using platform::FileManager::fileExists;
  using platform::FileManager::FileManager;
  using platform::FileManager::moveItem;
  using platform::FileManager::removeItem;
  using platform::FileManager::replaceItem;

  std::vector<platform::URL> URLsForDirectory(platform::SearchPathDirectory d,
                                              platform::SearchPathDomainMask m) override;
  bool createDirectory(const std::string& path, bool withIntermediates, std::optional<mode_t> mode) override;
  bool fileExists(const std::string& path, bool* isDirectory) override;
  bool removeItem(const std::string& path) override;
  bool moveItem(const std::string& source, const std::string& destination) override;
  bool replaceItem(const std::string& original, const std::string& replacement) override;
  std::optional<std::string> contentsAtPath(const std::string& path) override;
  std::optional<platform::MappedFile> mappedContentsAtPath(const std::string& path) override;

  // Calls by operation name since the last reset (URLsForDirectory is a
  // lookup of the environment, not a file-system call, and is not counted).
  std::map<std::string, int> counts();
  void reset();

 private:
  void count(const std::string& name);
  std::mutex mutex_;
  std::map<std::string, int> counts_;
};

struct SoundEvent {
  std::string status;
  double left = 0;
};

class SoundsTest : public ::testing::Test {
 protected:
  static constexpr int kRate = 8000;

  SoundsTest();
  ~SoundsTest() override;

  // A fresh module instance (create hook run), as the host makes one per runtime.
  std::shared_ptr<TolvarinSoundsModule> makeModule();
  // Runs the module's destroy hook and lets the module go.
  void destroyModule();

  // Writes a WAV of `seconds` at kRate: a full-scale click at frame 0, then
  // silence. Answers its path.
  std::filesystem::path writeSound(const std::string& name, double seconds);
  // Serves a fresh sound under /<folder>/<name> and answers its URL.
  std::string serveSound(const std::string& urlPath, double seconds);

  // Calls "play"; the answer appears once the main queue has run.
  std::shared_ptr<std::optional<bool>> play(const std::string& url, double length, double minutes,
                                            const std::string& title = "Rain", double from = 0);
  host::Value call(const std::string& function, std::vector<host::Value> arguments = {});
  host::Value state() { return call("state"); }
  std::string stateStatus();
  double stateLeft();

  // Runs what is ready on the main queue without moving the clock.
  void drain() { queue->drain(); }
  // Pumps the main queue (clock still) until done or 10 s of wall time.
  bool waitFor(const std::function<bool()>& done) { return queue->pumpUntil(done, 10); }
  // Runs the main queue for virtual seconds.
  void runFor(double seconds) { queue->runFor(seconds); }
  double deviceTime() { return engine->deviceCurrentTime(); }

  std::vector<SoundEvent> events();
  std::vector<std::string> statuses();
  void clearEvents();

  TolvarinSoundsModuleTestPeer peer() { return TolvarinSoundsModuleTestPeer(*module); }
  std::filesystem::path cacheFolder() const { return temp / "caches" / "sounds"; }

  testing_support::TempDir temp;
  std::shared_ptr<platform::ManualClock> clock;
  std::shared_ptr<platform::MainQueue> queue;
  std::shared_ptr<platform::VirtualAudioDevice> device;
  std::shared_ptr<platform::AudioEngine> engine;
  std::shared_ptr<platform::AudioSession> session;
  std::shared_ptr<platform::NotificationCenter> notifications;
  std::shared_ptr<platform::NowPlayingInfoCenter> nowPlaying;
  std::shared_ptr<platform::RemoteCommandCenter> commands;
  std::shared_ptr<CountingFileManager> files;
  std::unique_ptr<testing_support::LoopbackServer> server;
  std::shared_ptr<host::AppContext> context;
  std::shared_ptr<TolvarinSoundsModule> module;
  std::optional<host::ModuleDefinition> definition;
  // Every now-playing set, in order, with the device time it was made at.
  std::vector<std::pair<double, std::optional<platform::NowPlayingInfo>>> nowPlayingSets;
  // Device frames at which a click began in the rendered output.
  std::vector<int64_t> clicks;

 private:
  std::mutex mutex_;
  std::vector<SoundEvent> events_;
  platform::NowPlayingInfoCenter::Token nowPlayingToken_;
  float previous_ = 0;
};
