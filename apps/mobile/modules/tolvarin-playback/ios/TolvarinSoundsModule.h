#pragma once

// The native module "TolvarinSounds": one sound session at a time, a local
// copy of a remote sound played as overlapping rounds (a new round every
// `period` = length - 5 seconds) for a number of minutes, with a countdown the
// script follows through the event "onSoundState". Sounds are played from
// the "sounds" folder of the user caches directory, downloaded there first
// when missing. The system's media controls show the session and drive it.
//
// Thread rules: every operation that changes the session runs on the main
// queue, under the module's work lock; the script-facing "pause", "resume",
// "stop" and "warm" only hand their work to the main queue. "state" runs on
// the script thread and reads a snapshot that the main queue publishes,
// without waiting for it. The destroy hook may run on any thread: it takes
// the work lock, so it never overlaps main-queue work on the module.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "host/modules/ModuleBase.h"
#include "platform/audio/AudioPlayer.h"
#include "platform/dispatch/CompletionHandler.h"
#include "platform/dispatch/TimerSource.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/ProcessInfo.h"
#include "platform/foundation/URL.h"
#include "platform/foundation/URLSession.h"

class TolvarinSoundsModule final : public host::ModuleBase {
 public:
  // The module host's creation: every field takes its initial value, then
  // the module base gets the app context.
  explicit TolvarinSoundsModule(std::weak_ptr<host::AppContext> appContext);

  host::ModuleDefinition definition() override;

  // What "state" answers: {"status", "left", "minutes", "path"}. Any thread.
  host::Value state() const;

 private:
  friend class TolvarinSoundsModuleTestPeer;
  using Done = platform::CompletionHandler<void(std::optional<platform::URL>)>;

  // Script-facing entry points.
  void play(std::string url, double length, double minutes, std::string title, double from, host::Promise promise);
  void afterFile(std::optional<platform::URL> file, bool downloaded,
                 const std::shared_ptr<platform::URLSessionDownloadTask>& task, double from, host::Promise promise);
  void warm(std::string url);
  void create();
  void destroy();

  // Main queue, under the work lock.
  void begin(double at);
  void tick();
  void startTimer();
  void pause();
  void resume();
  void stopAll(bool say);
  void say();
  void listen();
  void tellSystem();
  std::optional<platform::URL> localURL(const platform::URL& remote);
  std::shared_ptr<platform::URLSessionDownloadTask> fetch(const platform::URL& remote, Done done);

  std::shared_ptr<TolvarinSoundsModule> protectedSelf();
  std::weak_ptr<TolvarinSoundsModule> weakSelf();
  // The session clock: the first player's device clock, or 0 without one.
  double sessionClock() const;
  // Copies the fields "state" reads into the snapshot.
  void publish();
  // Runs work on the main queue, holding the module until it has run.
  void onMain(std::function<void(TolvarinSoundsModule&)> work);

  // The session (main queue).
  std::vector<std::shared_ptr<platform::AudioPlayer>> players;
  std::optional<platform::URL> file;
  double period = 0;
  int64_t rounds = 0;
  int64_t scheduled = -1;
  double origin = 0;
  double elapsedAtPause = 0;
  std::string status = "idle";
  std::string title;
  double total = 0;
  double minutes = 0;
  std::string path;
  std::shared_ptr<platform::TimerSource> timer;
  platform::ProcessInfo::ActivityToken activity;
  std::vector<platform::NotificationCenter::Token> observers;
  std::shared_ptr<platform::URLSessionDownloadTask> downloading;
  double toldAt = 0;

  // Serialises every change of the session: main-queue work and the destroy
  // hook. Recursive because a download that finds its copy at once calls the
  // after-file step from inside "play".
  std::recursive_mutex work_;
  // Whether the session that plays now has reached the desktop's media
  // controls yet: its first update goes out at once, whatever toldAt says
  // (a previous session's mark, or 0 on a clock that started moments ago).
  bool toldThisSession_ = false;
  // Set by the destroy hook, under work_: a "play" handed to the main queue
  // before the hook ran, or a download that ends after it, must not start a
  // session on a module its runtime has discarded.
  bool destroyed_ = false;

  // What "state" reads: published by the main queue whenever a field it
  // shows changes.
  struct Snapshot {
    std::string status = "idle";
    double elapsedAtPause = 0;
    double origin = 0;
    double total = 0;
    double minutes = 0;
    std::string path;
    std::shared_ptr<platform::AudioPlayer> clock;
  };
  mutable std::mutex snapshotMutex_;
  Snapshot snapshot_;
};
