/*
 * Plays one sound file over and over for a set number of minutes, as overlapping rounds on two
 * alternating players, and mirrors its state to the script, to the system's now-playing info and
 * to remote commands. Script calls hop to the main queue through onMain and run under work_. play
 * ends any session and fetches the file from the cache folder or by download; afterFile builds the
 * players and calls begin. A half-second timer runs tick, which queues each next round on the
 * device clock and ends the session after total seconds. publish copies the fields into a snapshot
 * under its own lock, so state can answer from any thread.
 */
#include "apps/mobile/modules/tolvarin-playback/ios/TolvarinSoundsModule.h"

#include <algorithm>
#include <cmath>

#include "apps/mobile/modules/tolvarin-playback/ios/TolvarinSoundCacheName.h"
#include "platform/audio/AudioSession.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/HTTPURLResponse.h"
#include "platform/foundation/TemporaryItems.h"
#include "platform/media/NowPlayingInfoCenter.h"
#include "platform/media/RemoteCommandCenter.h"

namespace {

constexpr const char* kEvent = "onSoundState";
constexpr uint64_t kUserInitiatedActivity = 0xFFFFFF;
constexpr const char* kActivityReason = "Playing a Tolvarin sound";
// The status a remote command answers.
using Status = platform::RemoteCommandHandlerStatus;

// 2^63: the first double beyond the signed 64-bit range.
constexpr double kInt64Limit = 9223372036854775808.0;

// Example: total 605 while playing, 100 s after origin, gives 505000. Paused uses elapsedAtPause.
// Any other status counts nothing elapsed and gives total × 1000. The result never goes below 0.
double leftMilliseconds(const std::string& status, double total, double elapsedAtPause, double origin, double clock) {
  double elapsed = 0;
  if (status == "paused") {
    elapsed = elapsedAtPause;
  } else if (status == "playing") {
    elapsed = clock - origin;
  }
  return std::max(total - elapsed, 0.0) * 1000;
}

}  // namespace

TolvarinSoundsModule::TolvarinSoundsModule(std::weak_ptr<host::AppContext> appContext)
    : host::ModuleBase(std::move(appContext)) {}

// Needs the module to be owned by a shared_ptr.
std::shared_ptr<TolvarinSoundsModule> TolvarinSoundsModule::protectedSelf() {
  return std::static_pointer_cast<TolvarinSoundsModule>(shared_from_this());
}

std::weak_ptr<TolvarinSoundsModule> TolvarinSoundsModule::weakSelf() { return protectedSelf(); }

// Every body except state hops to the main queue; state reads only the published snapshot, on the
// caller's thread.
host::ModuleDefinition TolvarinSoundsModule::definition() {
  // The host keeps the module alive while a body or hook runs.
  return host::ModuleDefinition()
      .name("TolvarinSounds")
      .events({kEvent})
      .onCreate([this] { create(); })
      .onDestroy([this] { destroy(); })
      .function("pause", [this] { onMain([](TolvarinSoundsModule& self) { self.pause(); }); })
      .function("resume", [this] { onMain([](TolvarinSoundsModule& self) { self.resume(); }); })
      .function("stop", [this] { onMain([](TolvarinSoundsModule& self) { self.stopAll(true); }); })
      .function("state", [this] { return state(); })
      .function("warm", [this](std::string url) { warm(std::move(url)); })
      .asyncFunction("play", [this](std::string url, double length, double minutes, std::string title, double from,
                                    host::Promise promise) {
        onMain([url = std::move(url), length, minutes, title = std::move(title), from,
                promise](TolvarinSoundsModule& self) mutable {
          self.play(std::move(url), length, minutes, std::move(title), from, std::move(promise));
        });
      });
}

void TolvarinSoundsModule::onMain(std::function<void(TolvarinSoundsModule&)> work) {
  // The strong capture keeps the module alive until the work runs. The lock orders the work with
  // timer ticks and notification handlers.
  platform::MainQueue::main().async([protectedThis = protectedSelf(), work = std::move(work)] {
    std::lock_guard lock(protectedThis->work_);
    work(*protectedThis);
  });
}

// MARK: - Hooks

void TolvarinSoundsModule::create() {
  std::lock_guard lock(work_);
  listen();
  // Hidden copies that a crash left in the cache folder on their way in:
  // only those older than this process that no live process holds.
  auto caches = platform::FileManager::defaultManager()->URLsForDirectory(platform::SearchPathDirectory::caches,
                                                                          platform::SearchPathDomainMask::user);
  if (!caches.empty()) {
    platform::TemporaryItems::removeStale(caches.front().appendingPathComponent("sounds").path(),
                                          platform::TemporaryItems::kHiddenPrefix);
  }
}

void TolvarinSoundsModule::destroy() {
  std::lock_guard lock(work_);
  // Set before stopAll, so a play or afterFile still queued resolves false. stopAll(false) sends
  // no event.
  destroyed_ = true;
  stopAll(false);
  for (auto& token : observers) platform::NotificationCenter::defaultCenter().removeObserver(token);
}

// MARK: - Play

void TolvarinSoundsModule::play(std::string url, double length, double minutesArgument, std::string titleArgument,
                                double from, host::Promise promise) {
  platform::assertOnMainQueue();
  if (destroyed_) {
    promise.resolve(false);
    return;
  }
  // Also clears `downloading`, so an earlier download's afterFile finds its task superseded and
  // resolves false.
  stopAll(false);
  auto remote = platform::URL::fromString(url);
  if (!remote) {
    promise.resolve(false);
    return;
  }
  // Example: length 65, minutes 10 gives a period of 60, q = round(600 / 60) = 10 rounds, and
  // total = 605.
  const double q = std::round(minutesArgument * 60 / (length - 5));
  // A NaN length or q fails these tests too. The range test keeps the later cast to int64_t
  // defined.
  if (!(length > 10) || !(q >= -kInt64Limit && q < kInt64Limit)) {
    promise.resolve(false);
    return;
  }
  title = std::move(titleArgument);
  minutes = minutesArgument;
  path = remote->path();
  period = length - 5;
  // A q below 2 (0, 1 or negative) still plays one round.
  rounds = q < 2 ? 1 : static_cast<int64_t>(q);
  total = minutes * 60 + 5;
  // Publishes minutes and path while the file loads; status is still idle.
  publish();

  // The after-file step learns its own task through this cell: fetch fills
  // it before the step can run later.
  auto taskCell = std::make_shared<std::shared_ptr<platform::URLSessionDownloadTask>>();
  // When fetch answers at once (a cached file, or a URL with no cache name), done runs before
  // fetch returns. downloaded is then still false, and afterFile skips the task check.
  auto downloadedCell = std::make_shared<bool>(false);
  auto task = fetch(*remote, [protectedThis = protectedSelf(), taskCell, downloadedCell, from,
                              promise](std::optional<platform::URL> local) mutable {
    std::lock_guard lock(protectedThis->work_);
    protectedThis->afterFile(std::move(local), *downloadedCell, *taskCell, from, std::move(promise));
  });
  if (task) {
    *taskCell = task;
    *downloadedCell = true;
    downloading = task;
  }
}

void TolvarinSoundsModule::afterFile(std::optional<platform::URL> local, bool downloaded,
                                     const std::shared_ptr<platform::URLSessionDownloadTask>& task, double from,
                                     host::Promise promise) {
  platform::assertOnMainQueue();
  if (destroyed_) {
    promise.resolve(false);
    return;
  }
  if (downloaded) {
    // A later play or stop cleared or replaced `downloading`: this file is no longer wanted.
    if (downloading != task) {
      promise.resolve(false);
      return;
    }
    downloading = nullptr;
  }
  if (!local) {
    say();
    promise.resolve(false);
    return;
  }
  auto first = platform::AudioPlayer::make(*local);
  // Rounds alternate between the two players, round i on players[i % 2], so one can start while
  // the other finishes.
  auto second = first ? platform::AudioPlayer::make(*local) : nullptr;
  if (!first || !second) {
    say();
    promise.resolve(false);
    return;
  }
  file = *local;
  players = {first, second};
  // Lets the first tellSystem of this session report at once.
  toldThisSession_ = false;
  for (auto& player : players) {
    player->prepareToPlay();
    player->setNumberOfLoops(0);
  }
  publish();
  // A NaN, infinite or negative start becomes 0.
  begin(std::isfinite(from) && from >= 0 ? from : 0);
  // False when begin already ended the session, as a start past the end does.
  promise.resolve(status == "playing");
}

// MARK: - Rounds

void TolvarinSoundsModule::begin(double x) {
  platform::AudioSession::sharedInstance().setActive(true, 0);
  const double now = sessionClock();
  // origin is the device-clock time of position 0, so clock − origin is the position in the
  // session.
  origin = now - x;
  scheduled = -1;
  // Example: x 130, period 60 gives n = 2. Round 1 (players[1]) would start at offset 70 and round
  // 2 (players[0]) at offset 10. Each round is marked scheduled even when it is too close to its
  // end to play.
  const double whole = std::trunc(x / period);
  const int64_t last = rounds - 1;
  // A start beyond the last round clamps to it; tick then finds nothing left to queue.
  const int64_t n = whole > static_cast<double>(last) ? last : static_cast<int64_t>(whole);
  for (int64_t i = n - 1; i <= n; ++i) {
    if (i < 0) continue;
    auto& player = players[static_cast<size_t>(i % 2)];
    const double offset = x - static_cast<double>(i) * period;
    // A round with less than 0.05 s left is not started but still counts as scheduled.
    if (offset < player->duration() - 0.05) {
      player->setCurrentTime(offset);
      player->play();
    }
    scheduled = i;
  }
  status = "playing";
  if (!activity)
    activity = platform::ProcessInfo::processInfo()->beginActivity(kUserInitiatedActivity, kActivityReason);
  publish();
  tick();
  // A start past the end has already ended the session in that tick: no
  // timer is left ticking for a session that is over.
  if (status == "playing") startTimer();
  say();
}

void TolvarinSoundsModule::startTimer() {
  if (timer) timer->cancel();
  auto& queue = platform::MainQueue::main();
  auto source = queue.makeTimerSource();
  // Fires every 0.5 s on the main queue from now on.
  source->schedule(queue.now(), 0.5, 0);
  std::weak_ptr<TolvarinSoundsModule> weakThis = weakSelf();
  // Weak, so the timer does not keep the module alive.
  source->setEventHandler([weakThis] {
    auto protectedThis = weakThis.lock();
    if (!protectedThis) return;
    std::lock_guard lock(protectedThis->work_);
    protectedThis->tick();
  });
  source->resume();
  timer = std::move(source);
}

void TolvarinSoundsModule::tick() {
  if (status != "playing" || players.size() != 2) return;
  const int64_t next = scheduled + 1;
  if (next < rounds) {
    const double start = origin + static_cast<double>(next) * period;
    const double now = sessionClock();
    // The next round is still 2 s or more away (or its start is NaN): only refresh the system
    // info.
    if (!(start - now < 2.0)) {
      tellSystem();
      return;
    }
    auto& player = players[static_cast<size_t>(next % 2)];
    // This player last held round next − 2: it is stopped, rewound and prepared before reuse.
    player->stop();
    player->setCurrentTime(0);
    player->prepareToPlay();
    const double nowAgain = sessionClock();
    // Scheduled on the device clock; the max keeps the time in the future when start has already
    // passed.
    player->playAtTime(std::max(nowAgain + 0.01, start));
    scheduled = next;
    tellSystem();
    return;
  }
  // Every round is queued: the session ends half a second after total.
  if (sessionClock() - origin > total + 0.5) {
    stopAll(true);
    return;
  }
  tellSystem();
}

// MARK: - Pause, resume, stop

void TolvarinSoundsModule::pause() {
  if (status != "playing") return;
  // resume calls begin with this value, which finds the right round and offset again.
  elapsedAtPause = sessionClock() - origin;
  if (timer) timer->cancel();
  timer = nullptr;
  for (auto& player : players) player->stop();
  status = "paused";
  if (activity) {
    platform::ProcessInfo::processInfo()->endActivity(activity);
    activity = nullptr;
  }
  publish();
  say();
}

void TolvarinSoundsModule::resume() {
  // Needs the players pause leaves in place; stopAll clears them, so resuming after a stop does
  // nothing.
  if (status == "paused" && players.size() == 2) begin(elapsedAtPause);
}

void TolvarinSoundsModule::stopAll(bool sayIt) {
  if (timer) timer->cancel();
  timer = nullptr;
  for (auto& player : players) player->stop();
  players.clear();
  const std::string old = status;
  status = "idle";
  if (activity) {
    platform::ProcessInfo::processInfo()->endActivity(activity);
    activity = nullptr;
  }
  platform::NowPlayingInfoCenter::defaultCenter().setNowPlayingInfo(std::nullopt);
  // The audio session is deactivated only when a session was running, and other apps are told.
  if (old != "idle")
    platform::AudioSession::sharedInstance().setActive(
        false, platform::AudioSession::setActiveOptionNotifyOthersOnDeactivation);
  // The pending download's afterFile will then resolve false.
  downloading = nullptr;
  publish();
  if (sayIt) say();
}

void TolvarinSoundsModule::say() {
  const double left = leftMilliseconds(status, total, elapsedAtPause, origin, sessionClock());
  sendEvent(kEvent, host::Object{{"status", status}, {"left", left}});
}

// MARK: - State

double TolvarinSoundsModule::sessionClock() const { return players.empty() ? 0 : players.front()->deviceCurrentTime(); }

// The snapshot keeps the front player as its clock, so state reads the device time without taking
// work_.
void TolvarinSoundsModule::publish() {
  std::lock_guard lock(snapshotMutex_);
  snapshot_.status = status;
  snapshot_.elapsedAtPause = elapsedAtPause;
  snapshot_.origin = origin;
  snapshot_.total = total;
  snapshot_.minutes = minutes;
  snapshot_.path = path;
  snapshot_.clock = players.empty() ? nullptr : players.front();
}

host::Value TolvarinSoundsModule::state() const {
  Snapshot s;
  {
    std::lock_guard lock(snapshotMutex_);
    s = snapshot_;
  }
  // With no players the clock is 0.
  const double clock = s.clock ? s.clock->deviceCurrentTime() : 0;
  return host::Value(host::Object{{"status", s.status},
                                  {"left", leftMilliseconds(s.status, s.total, s.elapsedAtPause, s.origin, clock)},
                                  {"minutes", s.minutes},
                                  {"path", s.path}});
}

// MARK: - Sound cache

std::optional<platform::URL> TolvarinSoundsModule::localURL(const platform::URL& remote) {
  // The sounds folder under the user's caches, created with its parents on each call. None when
  // there is no caches folder or the URL has no cache name.
  auto files = platform::FileManager::defaultManager();
  auto caches = files->URLsForDirectory(platform::SearchPathDirectory::caches, platform::SearchPathDomainMask::user);
  if (caches.empty()) return std::nullopt;
  auto folder = caches.front().appendingPathComponent("sounds");
  files->createDirectory(folder, true);
  const auto name = TolvarinSoundCacheName::forURL(remote);
  if (!name) return std::nullopt;
  return folder.appendingPathComponent(*name);
}

std::shared_ptr<platform::URLSessionDownloadTask> TolvarinSoundsModule::fetch(const platform::URL& remote, Done done) {
  auto local = localURL(remote);
  if (!local) {
    done(std::nullopt);
    return nullptr;
  }
  // An existing copy is used as it is: done runs before fetch returns, and there is no task.
  if (platform::FileManager::defaultManager()->fileExists(local->path())) {
    done(*local);
    return nullptr;
  }
  // Shared so the download handler can run done once its result is known.
  auto doneCell = std::make_shared<Done>(std::move(done));
  auto task = platform::URLSession::shared()->downloadTaskWithURL(
      remote,
      [local = *local, doneCell](std::optional<platform::URL> location, std::shared_ptr<platform::URLResponse> response,
                                 std::optional<platform::URLError>) {
        std::optional<platform::URL> result;
        auto http = std::dynamic_pointer_cast<platform::HTTPURLResponse>(response);
        // Only an HTTP 200 with a downloaded file counts; anything else gives none.
        if (location && http && http->statusCode() == 200) {
          // One step from the old copy to the new: another download of the
          // same name whose after-file step is about to open the copy by path
          // must never find the path empty (nor a file not yet on disk).
          if (platform::FileManager::defaultManager()->replaceItem(local, *location)) result = local;
        }
        // done always runs on the main queue for downloads.
        platform::MainQueue::main().async([doneCell, result] { (*doneCell)(result); });
      });
  task->resume();
  return task;
}

// Fills the cache without playing; the result is ignored.
void TolvarinSoundsModule::warm(std::string url) {
  onMain([url = std::move(url)](TolvarinSoundsModule& self) {
    auto remote = platform::URL::fromString(url);
    if (!remote) return;
    self.fetch(*remote, [](std::optional<platform::URL>) {});
  });
}

// MARK: - System media

void TolvarinSoundsModule::listen() {
  std::weak_ptr<TolvarinSoundsModule> weakThis = weakSelf();
  observers.push_back(platform::NotificationCenter::defaultCenter().addObserver(
      platform::AudioSession::interruptionNotification, nullptr, platform::MainQueue::mainShared(),
      [weakThis](const platform::Notification& notification) {
        auto protectedThis = weakThis.lock();
        if (!protectedThis) return;
        if (!notification.userInfo) return;
        auto type = notification.unsignedValue(platform::AudioSession::interruptionTypeKey);
        if (!type) return;
        std::lock_guard lock(protectedThis->work_);
        // Type 1 pauses. Any other type resumes only when bit 1 of the options is set; missing
        // userInfo, type or options are ignored.
        if (*type == 1) {
          protectedThis->pause();
          return;
        }
        auto options = notification.unsignedValue(platform::AudioSession::interruptionOptionKey);
        if (!options) return;
        if (*options & 1) protectedThis->resume();
      }));

  // The platform may call a handler on any thread: the action always runs
  // on the main queue, at once when already there.
  auto act = [](std::shared_ptr<TolvarinSoundsModule> module, void (*action)(TolvarinSoundsModule&)) {
    if (platform::MainQueue::main().isCurrentThread()) {
      std::lock_guard lock(module->work_);
      action(*module);
    } else {
      module->onMain([action](TolvarinSoundsModule& self) { action(self); });
    }
  };
  auto& commands = platform::RemoteCommandCenter::sharedCommandCenter();
  commands.playCommand().addTarget([weakThis, act](const platform::RemoteCommandEvent&) {
    if (auto protectedThis = weakThis.lock()) act(protectedThis, [](TolvarinSoundsModule& self) { self.resume(); });
    // Answers success even when the module is gone or the action changes nothing.
    return Status::success;
  });
  commands.pauseCommand().addTarget([weakThis, act](const platform::RemoteCommandEvent&) {
    if (auto protectedThis = weakThis.lock()) act(protectedThis, [](TolvarinSoundsModule& self) { self.pause(); });
    return Status::success;
  });
  commands.togglePlayPauseCommand().addTarget([weakThis, act](const platform::RemoteCommandEvent&) {
    auto protectedThis = weakThis.lock();
    // Fails only when the module is gone; an idle module does nothing yet answers success.
    if (!protectedThis) return Status::commandFailed;
    act(protectedThis, [](TolvarinSoundsModule& self) {
      if (self.status == "playing") {
        self.pause();
      } else if (self.status == "paused") {
        self.resume();
      }
    });
    return Status::success;
  });
}

void TolvarinSoundsModule::tellSystem() {
  if (status == "idle") return;
  const double now = sessionClock();
  // Throttles updates: at most one per 4 s of device clock after the first of a session. A NaN
  // clock difference also skips.
  if (toldThisSession_ && !(now - toldAt > 4.0)) return;
  toldThisSession_ = true;
  toldAt = now;
  const double duration = total - 5.0;
  // duration is minutes × 60. Example: with minutes 10 and 700 s elapsed, the reported elapsed
  // time clamps to 600.
  const double elapsed = now - origin < duration ? now - origin : duration;
  platform::NowPlayingInfoCenter::defaultCenter().setNowPlayingInfo(platform::NowPlayingInfo{
      {platform::MediaItemPropertyTitle, title},
      {platform::MediaItemPropertyArtist, std::string("Tolvarin")},
      {platform::MediaItemPropertyPlaybackDuration, duration},
      {platform::NowPlayingInfoPropertyElapsedPlaybackTime, elapsed},
      {platform::NowPlayingInfoPropertyPlaybackRate, status == "playing" ? 1.0 : 0.0},
  });
}
