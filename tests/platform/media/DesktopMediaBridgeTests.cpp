// The desktop media bridge on a private session bus (a real dbus-daemon):
// a client reads and drives the media player as a desktop shell would, and a
// stand-in inhibit portal records what the idle inhibitor asks of it.

#include <gtest/gtest.h>
#include <sdbus-c++/sdbus-c++.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/dispatch/Clock.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/foundation/ProcessInfo.h"
#include "platform/media/DesktopMediaBridge.h"
#include "platform/media/NowPlayingInfoCenter.h"
#include "platform/media/RemoteCommandCenter.h"
#include "tests/support/PrivateBus.h"

using namespace platform;

namespace {

// Names of the MPRIS player and root interfaces that the bridge exports at
// /org/mpris/MediaPlayer2.
const std::string kPlayer = "org.mpris.MediaPlayer2.Player";
const std::string kRoot = "org.mpris.MediaPlayer2";

// A stand-in for the desktop's inhibit portal: Inhibit answers a fresh
// request object whose Close is recorded.
class InhibitPortal {
 public:
  // Connects to the private bus, takes the portal's well-known name and exports Inhibit. Each call
  // creates a request object named r1, r2 and so on, whose Close is logged, and logs the flags,
  // the reason (or "-") and the request name. Its handlers run on the connection's own event-loop
  // thread.
  explicit InhibitPortal(const std::string& address)
      : connection_(sdbus::createSessionBusConnectionWithAddress(address)) {
    connection_->requestName("org.freedesktop.portal.Desktop");
    portal_ = sdbus::createObject(*connection_, "/org/freedesktop/portal/desktop");
    portal_->registerMethod("Inhibit")
        .onInterface("org.freedesktop.portal.Inhibit")
        .implementedAs([this](const std::string&, uint32_t flags,
                              const std::map<std::string, sdbus::Variant>& options) {
          // The mutex is needed because handlers run on the event-loop thread while the test reads
          // log() from its own.
          std::lock_guard lock(mutex_);
          // made_ is incremented before use, so the first request is r1.
          const std::string path = "/org/freedesktop/portal/desktop/request/test/r" + std::to_string(++made_);
          auto request = sdbus::createObject(*connection_, path);
          request->registerMethod("Close").onInterface("org.freedesktop.portal.Request").implementedAs([this, path] {
            std::lock_guard lock(mutex_);
            log_.push_back("close " + path.substr(path.rfind('/') + 1));
          });
          request->finishRegistration();
          // Keeping each request object alive keeps its Close method registered for the bridge to
          // call later.
          requests_.push_back(std::move(request));
          auto reason = options.find("reason");
          log_.push_back("inhibit " + std::to_string(flags) + " " +
                         (reason != options.end() ? reason->second.get<std::string>() : std::string("-")) + " r" +
                         std::to_string(made_));
          return sdbus::ObjectPath(path);
        });
    portal_->finishRegistration();
    connection_->enterEventLoopAsync();
  }
  // Stops the event-loop thread before the objects its handlers use are destroyed.
  ~InhibitPortal() { connection_->leaveEventLoop(); }

  std::vector<std::string> log() const {
    std::lock_guard lock(mutex_);
    return log_;
  }

 private:
  std::unique_ptr<sdbus::IConnection> connection_;
  std::unique_ptr<sdbus::IObject> portal_;
  mutable std::mutex mutex_;
  std::vector<std::unique_ptr<sdbus::IObject>> requests_;
  std::vector<std::string> log_;
  int made_ = 0;
};

class DesktopMediaBridgeTest : public ::testing::Test {
 protected:
  // Installs the manual-clock main queue, the now-playing center, the command center and the
  // process info as process-wide defaults before SetUp starts the bridge, which works with those
  // defaults.
  DesktopMediaBridgeTest() {
    queue = std::make_shared<MainQueue>(std::make_shared<ManualClock>());
    MainQueue::setMain(queue);
    NowPlayingInfoCenter::setDefaultCenter(nowPlaying);
    RemoteCommandCenter::setSharedCommandCenter(commands);
    ProcessInfo::setProcessInfo(processInfo);
  }
  // The bridge and client side go first, then the queue is drained while the defaults are still
  // installed, and only then are the defaults cleared in reverse order of setting.
  ~DesktopMediaBridgeTest() override {
    bridge.reset();
    player.reset();
    client.reset();
    queue->drain();
    ProcessInfo::setProcessInfo(nullptr);
    RemoteCommandCenter::setSharedCommandCenter(nullptr);
    NowPlayingInfoCenter::setDefaultCenter(nullptr);
    MainQueue::setMain(nullptr);
  }

  void SetUp() override {
    ASSERT_TRUE(bus.running()) << bus.log();
    bridge = DesktopMediaBridge::start(bus.address());
    ASSERT_TRUE(bridge);
    // No other instance is on this fresh bus, so the bridge must own the plain well-known name.
    ASSERT_EQ(bridge->busName(), DesktopMediaBridge::kBusName);
    client = sdbus::createSessionBusConnectionWithAddress(bus.address());
    player = sdbus::createProxy(*client, bridge->busName(), "/org/mpris/MediaPlayer2");
  }

  template <typename T>
  T property(const std::string& interface, const std::string& name) {
    // Each read is a blocking call to the bridge; the tests read right after changing the center,
    // without draining the queue, and expect the new state.
    return player->getProperty(name).onInterface(interface).get<T>();
  }
  // Waits (wall time, main queue pumped) until done().
  bool waitFor(const std::function<bool()>& done) { return queue->pumpUntil(done, 30); }

  testing_support::PrivateBus bus;
  std::shared_ptr<MainQueue> queue;
  std::shared_ptr<NowPlayingInfoCenter> nowPlaying = std::make_shared<NowPlayingInfoCenter>();
  std::shared_ptr<RemoteCommandCenter> commands = std::make_shared<RemoteCommandCenter>();
  std::shared_ptr<ProcessInfo> processInfo = std::make_shared<ProcessInfo>();
  std::unique_ptr<DesktopMediaBridge> bridge;
  std::unique_ptr<sdbus::IConnection> client;
  std::unique_ptr<sdbus::IProxy> player;
};

}  // namespace

TEST(DesktopMediaBridge, NoBusMeansNoBridge) {
  testing_support::TempDir dir;
  // The address names a socket that was never created, so start() must return null instead of
  // failing.
  EXPECT_EQ(DesktopMediaBridge::start("unix:path=" + (dir / "no-bus").string()), nullptr);
}

TEST_F(DesktopMediaBridgeTest, ThePlayerShowsTheNowPlayingInformation) {
  EXPECT_EQ(property<std::string>(kRoot, "Identity"), "Tolvarin");
  EXPECT_FALSE(property<bool>(kRoot, "CanQuit"));
  EXPECT_FALSE(property<bool>(kRoot, "CanRaise"));
  EXPECT_EQ(property<std::string>(kPlayer, "PlaybackStatus"), "Stopped");
  EXPECT_FALSE(property<bool>(kPlayer, "CanPlay"));

  struct Case {
    std::optional<NowPlayingInfo> info;
    std::string status;
    std::optional<std::string> title;
    std::optional<int64_t> length;
    int64_t position;
  } cases[] = {
      {NowPlayingInfo{{MediaItemPropertyTitle, std::string("Rain")},
                      {MediaItemPropertyPlaybackDuration, 1805.0},
                      {NowPlayingInfoPropertyElapsedPlaybackTime, 12.5},
                      {NowPlayingInfoPropertyPlaybackRate, 1.0}},
       "Playing", "Rain", 1805000000, 12500000},
      {NowPlayingInfo{{MediaItemPropertyTitle, std::string("Rain")},
                      {MediaItemPropertyPlaybackDuration, 1805.0},
                      {NowPlayingInfoPropertyElapsedPlaybackTime, 30.0},
                      {NowPlayingInfoPropertyPlaybackRate, 0.0}},
       "Paused", "Rain", 1805000000, 30000000},
      {NowPlayingInfo{{NowPlayingInfoPropertyPlaybackRate, 1.0}}, "Playing", std::nullopt, std::nullopt, 0},
      {std::nullopt, "Stopped", std::nullopt, std::nullopt, 0},
  };
  // Seconds become microseconds (1805.0 gives 1805000000, 12.5 gives 12500000). A nonzero rate
  // reads Playing, a zero rate Paused, and no info Stopped; CanPause follows whether info is set,
  // and a track id is always present.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    nowPlaying->setNowPlayingInfo(c.info);
    EXPECT_EQ(property<std::string>(kPlayer, "PlaybackStatus"), c.status);
    EXPECT_EQ(property<bool>(kPlayer, "CanPause"), c.info.has_value());
    auto metadata = property<std::map<std::string, sdbus::Variant>>(kPlayer, "Metadata");
    ASSERT_TRUE(metadata.count("mpris:trackid"));
    auto title = metadata.find("xesam:title");
    EXPECT_EQ(title == metadata.end() ? std::nullopt : std::optional(title->second.get<std::string>()), c.title);
    auto length = metadata.find("mpris:length");
    EXPECT_EQ(length == metadata.end() ? std::nullopt : std::optional(length->second.get<int64_t>()), c.length);
    EXPECT_EQ(property<int64_t>(kPlayer, "Position"), c.position);
  }
}

// The information is refreshed only every few seconds; between refreshes the
// position moves on at the playback rate, and never past the length.
TEST_F(DesktopMediaBridgeTest, ThePositionMovesOnBetweenUpdates) {
  // The fixture built the queue on a ManualClock, so this cast holds.
  auto& clock = static_cast<ManualClock&>(queue->clock());
  auto info = [](double elapsed, double rate) {
    return NowPlayingInfo{{MediaItemPropertyPlaybackDuration, 60.0},
                          {NowPlayingInfoPropertyElapsedPlaybackTime, elapsed},
                          {NowPlayingInfoPropertyPlaybackRate, rate}};
  };
  nowPlaying->setNowPlayingInfo(info(12.5, 1.0));
  clock.advance(3.25);
  // 12.5 s plus 3.25 s at rate 1.0 gives 15.75 s, that is 15750000 microseconds.
  EXPECT_EQ(property<int64_t>(kPlayer, "Position"), 15750000);
  clock.advance(100);
  // 12.5 + 103.25 s would pass the 60 s length, so the position stops at 60000000.
  EXPECT_EQ(property<int64_t>(kPlayer, "Position"), 60000000) << "kept within the length";
  nowPlaying->setNowPlayingInfo(info(30, 0.0));
  clock.advance(5);
  EXPECT_EQ(property<int64_t>(kPlayer, "Position"), 30000000) << "paused: it stays";
  nowPlaying->setNowPlayingInfo(info(40, 1.0));
  EXPECT_EQ(property<int64_t>(kPlayer, "Position"), 40000000) << "a new update starts from its own value";
}

TEST_F(DesktopMediaBridgeTest, EveryChangeIsAnnounced) {
  std::mutex mutex;
  std::vector<std::string> statuses;
  player->uponSignal("PropertiesChanged")
      .onInterface("org.freedesktop.DBus.Properties")
      .call([&](const std::string& interface, const std::map<std::string, sdbus::Variant>& changed,
                const std::vector<std::string>& invalidated) {
        // The handler runs on the client's event-loop thread, hence the mutex. An entry reads
        // "invalidated:N" when PlaybackStatus is missing from the changed map, so the expected
        // list shows the status sent as a value each time.
        if (interface != kPlayer) return;
        std::lock_guard lock(mutex);
        auto status = changed.find("PlaybackStatus");
        statuses.push_back(status != changed.end() ? status->second.get<std::string>()
                                                   : "invalidated:" + std::to_string(invalidated.size()));
      });
  player->finishRegistration();
  client->enterEventLoopAsync();

  // Three changes in a row must give three separate signals in order, none merged.
  nowPlaying->setNowPlayingInfo(NowPlayingInfo{{NowPlayingInfoPropertyPlaybackRate, 1.0}});
  nowPlaying->setNowPlayingInfo(NowPlayingInfo{{NowPlayingInfoPropertyPlaybackRate, 0.0}});
  nowPlaying->setNowPlayingInfo(std::nullopt);
  EXPECT_TRUE(waitFor([&] {
    std::lock_guard lock(mutex);
    return statuses.size() == 3;
  }));
  client->leaveEventLoop();
  std::lock_guard lock(mutex);
  EXPECT_EQ(statuses, (std::vector<std::string>{"Playing", "Paused", "Stopped"}));
}

TEST_F(DesktopMediaBridgeTest, PressesBecomeRemoteCommandsOnTheMainQueue) {
  std::vector<std::string> heard;
  auto record = [&](const char* name) {
    return [&heard, name](const RemoteCommandEvent&) {
      // Each target checks that it runs on the main queue's thread, not on a bus thread.
      EXPECT_TRUE(MainQueue::main().isCurrentThread());
      heard.push_back(name);
      return RemoteCommandHandlerStatus::success;
    };
  };
  commands->playCommand().addTarget(record("play"));
  commands->pauseCommand().addTarget(record("pause"));
  commands->togglePlayPauseCommand().addTarget(record("toggle"));
  // Stop reaches the pause target, and Next and Previous have no target here, so exact equality
  // after the drain shows they added nothing.
  for (const char* press : {"Play", "Pause", "PlayPause", "Stop", "Next", "Previous"}) {
    player->callMethod(press).onInterface(kPlayer);
  }
  EXPECT_TRUE(waitFor([&] { return heard.size() >= 4; }));
  queue->drain();
  EXPECT_EQ(heard, (std::vector<std::string>{"play", "pause", "toggle", "pause"}));
}

TEST_F(DesktopMediaBridgeTest, AnotherInstanceTakesANameOfItsOwn) {
  auto second = DesktopMediaBridge::start(bus.address());
  ASSERT_TRUE(second);
  // The plain name is already taken by the fixture's bridge, so the second one appends ".instance"
  // and its process id.
  EXPECT_EQ(second->busName(), std::string(DesktopMediaBridge::kBusName) + ".instance" + std::to_string(getpid()));
}

TEST_F(DesktopMediaBridgeTest, ActivitiesThatKeepTheSystemAwakeHoldOneInhibition) {
  InhibitPortal portal(bus.address());
  auto background = processInfo->beginActivity(ProcessInfo::kActivityBackground, "indexing");
  auto playing = processInfo->beginActivity(ProcessInfo::kActivityUserInitiated, "Playing a Tolvarin sound");
  // A background activity alone asks for nothing; the user-initiated one brings the first
  // inhibition, r1, with flags 4.
  ASSERT_TRUE(waitFor([&] { return portal.log().size() == 1; }));
  auto display = processInfo->beginActivity(ProcessInfo::kActivityIdleDisplaySleepDisabled, "showing");
  // The display activity replaces r1: close r1 is logged before inhibit r2, whose flags become 12,
  // so at most one inhibition is held.
  ASSERT_TRUE(waitFor([&] { return portal.log().size() == 3; }));
  processInfo->endActivity(display);
  ASSERT_TRUE(waitFor([&] { return portal.log().size() == 5; }));
  processInfo->endActivity(playing);
  // Ending display brings back a flags-4 inhibition (r3), and ending playing closes it; ending the
  // background activity later logs nothing.
  ASSERT_TRUE(waitFor([&] { return portal.log().size() == 6; }));
  processInfo->endActivity(background);
  EXPECT_EQ(portal.log(), (std::vector<std::string>{
                              "inhibit 4 Playing a Tolvarin sound r1",
                              "close r1",
                              "inhibit 12 Playing a Tolvarin sound r2",
                              "close r2",
                              "inhibit 4 Playing a Tolvarin sound r3",
                              "close r3",
                          }));

  // An inhibition still held when the bridge ends is given back.
  auto again = processInfo->beginActivity(ProcessInfo::kActivityIdleDisplaySleepDisabled, "showing");
  ASSERT_TRUE(waitFor([&] { return portal.log().size() == 7; }));
  // The close is sent without waiting for the portal's answer, so it may
  // reach the portal just after the bridge has gone.
  bridge.reset();
  // The close of r4 is sent during the bridge's destruction, and waiting lets the portal record
  // it.
  EXPECT_TRUE(waitFor([&] { return portal.log().size() == 8; }));
  EXPECT_EQ(portal.log().back(), "close r4");
}

// Script text may hold a lone UTF-16 surrogate ("Rain 🌧" cut by one unit);
// the bus carries only valid UTF-8, so the desktop reads U+FFFD in its place
// (in the property and in the change signal), while the center keeps what
// was set.
TEST_F(DesktopMediaBridgeTest, ATitleThatIsNoValidUTF8IsShownWithAReplacementCharacter) {
  std::mutex mutex;
  std::vector<std::string> announced;
  player->uponSignal("PropertiesChanged")
      .onInterface("org.freedesktop.DBus.Properties")
      .call([&](const std::string& interface, const std::map<std::string, sdbus::Variant>& changed,
                const std::vector<std::string>&) {
        auto metadata = changed.find("Metadata");
        if (interface != kPlayer || metadata == changed.end()) return;
        auto values = metadata->second.get<std::map<std::string, sdbus::Variant>>();
        auto title = values.find("xesam:title");
        std::lock_guard lock(mutex);
        announced.push_back(title == values.end() ? "-" : title->second.get<std::string>());
      });
  player->finishRegistration();
  client->enterEventLoopAsync();

  const std::string cut = "Rain \xED\xA0\xBC";  // the high half of U+1F327 alone
  nowPlaying->setNowPlayingInfo(NowPlayingInfo{{MediaItemPropertyTitle, cut},
                                               {MediaItemPropertyArtist, std::string("Tolvarin")},
                                               {NowPlayingInfoPropertyPlaybackRate, 1.0}});
  EXPECT_TRUE(waitFor([&] {
    std::lock_guard lock(mutex);
    return !announced.empty();
  }));
  client->leaveEventLoop();
  {
    std::lock_guard lock(mutex);
    // The change signal already carries the replacement character, not the raw bytes.
    EXPECT_EQ(announced, std::vector<std::string>{"Rain \xEF\xBF\xBD"});
  }
  auto metadata = property<std::map<std::string, sdbus::Variant>>(kPlayer, "Metadata");
  ASSERT_TRUE(metadata.count("xesam:title"));
  EXPECT_EQ(metadata["xesam:title"].get<std::string>(), "Rain \xEF\xBF\xBD");
  EXPECT_EQ(property<std::string>(kPlayer, "PlaybackStatus"), "Playing");
  // Replacement happens only on the bus side; the center still holds the exact bytes that were
  // set.
  EXPECT_EQ(nowPlayingString(*nowPlaying->nowPlayingInfo(), MediaItemPropertyTitle), cut);
}

// The session bus may go away while the process runs (the desktop session
// ends, its daemon dies): the bridge drops out and nothing else changes.
TEST_F(DesktopMediaBridgeTest, ABusThatGoesAwayLeavesTheProcessRunning) {
  // The test's own proxy and connection are dropped first so that only the bridge faces the
  // vanished bus.
  player.reset();
  client.reset();
  bus.kill();
  // isLost turns true once the bridge notices the broken connection; the wait pumps the main queue
  // meanwhile.
  ASSERT_TRUE(waitFor([&] { return bridge->isLost(); }));
  // What the bridge would tell the desktop now goes nowhere, quietly.
  nowPlaying->setNowPlayingInfo(
      NowPlayingInfo{{MediaItemPropertyTitle, std::string("Rain")}, {NowPlayingInfoPropertyPlaybackRate, 1.0}});
  auto playing = processInfo->beginActivity(ProcessInfo::kActivityIdleSystemSleepDisabled, "Playing a Tolvarin sound");
  processInfo->endActivity(playing);
  nowPlaying->setNowPlayingInfo(std::nullopt);
  // Destroying a bridge whose bus is gone must also finish quietly before the fixture clears the
  // defaults.
  bridge.reset();
}
