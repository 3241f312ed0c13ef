/*
 * Publishes the now-playing state as a media player object on the session bus and routes the bus's
 * transport methods back into the remote commands. make() builds a shared State, registers the
 * methods and properties on one object, takes a bus name, then subscribes to the now-playing
 * center; the callbacks that need the State reach it through a weak pointer. The listener stores
 * each new value with its clock time under one mutex and announces the changed properties under
 * another, while the getters derive status, metadata and position from that stored copy. The
 * destructor undoes make's steps in reverse order: listener, then name, then object.
 */
#include "platform/media/MediaPlayerService.h"

#include <sdbus-c++/sdbus-c++.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <optional>

#include "platform/dispatch/MainQueue.h"
#include "platform/foundation/ValidUTF8.h"
#include "platform/media/NowPlayingInfo.h"
#include "platform/media/NowPlayingInfoCenter.h"
#include "platform/media/RemoteCommandCenter.h"

namespace platform {

namespace {

const std::string kObjectPath = "/org/mpris/MediaPlayer2";
const std::string kRootInterface = "org.mpris.MediaPlayer2";
const std::string kPlayerInterface = "org.mpris.MediaPlayer2.Player";
// The one item a session is; the interface's own path for "no track".
const std::string kTrackPath = "/com/tolvarin/Sound";
const std::string kNoTrackPath = "/org/mpris/MediaPlayer2/TrackList/NoTrack";

// Rounds to the nearest whole microsecond. Missing, non-finite or negative input gives 0. For
// example, 2.5 s gives 2500000 and -1 s gives 0.
int64_t microseconds(std::optional<double> seconds) {
  if (!seconds || !std::isfinite(*seconds) || *seconds < 0) return 0;
  return static_cast<int64_t>(std::llround(*seconds * 1e6));
}

}  // namespace

// Holds what the bus callbacks and the listener share. The service holds the only strong
// reference; callbacks lock a weak one just for the length of a call.
struct MediaPlayerService::State {
  NowPlayingInfoCenter* nowPlaying = nullptr;
  RemoteCommandCenter* commands = nullptr;
  std::string identity;
  std::string busName;
  sdbus::IConnection* connection = nullptr;
  // Guards object between the listener's emission and the destructor's reset.
  std::mutex objectMutex;
  std::unique_ptr<sdbus::IObject> object;  // under objectMutex once made
  // Kept so the destructor can unsubscribe from the center.
  NowPlayingInfoCenter::Token listener;

  std::shared_ptr<Clock> clock;  // the main queue's
  mutable std::mutex mutex;
  std::optional<NowPlayingInfo> shown;  // under mutex
  // Paired with shown so that position() can tell how long ago the value was set.
  double shownAt = 0;                   // clock time of the last set, under mutex

  // A rate above zero reads as playing. A zero, negative, NaN or absent rate reads as paused. No
  // information at all reads as stopped.
  std::string playbackStatus() const {
    std::lock_guard lock(mutex);
    if (!shown) return "Stopped";
    const auto rate = nowPlayingNumber(*shown, NowPlayingInfoPropertyPlaybackRate);
    return rate && *rate > 0 ? "Playing" : "Paused";
  }
  // With no information, the only entry is the no-track path. Otherwise there is the fixed track
  // path, plus a title, a one-element artist list and a length in microseconds for each key that
  // is present with the right type.
  std::map<std::string, sdbus::Variant> metadata() const {
    std::lock_guard lock(mutex);
    std::map<std::string, sdbus::Variant> values;
    if (!shown) {
      values["mpris:trackid"] = sdbus::Variant(sdbus::ObjectPath(kNoTrackPath));
      return values;
    }
    values["mpris:trackid"] = sdbus::Variant(sdbus::ObjectPath(kTrackPath));
    // The bus carries only valid UTF-8; what the center holds stays as set.
    if (auto title = nowPlayingString(*shown, MediaItemPropertyTitle)) {
      values["xesam:title"] = sdbus::Variant(validUTF8(*title));
    }
    if (auto artist = nowPlayingString(*shown, MediaItemPropertyArtist)) {
      values["xesam:artist"] = sdbus::Variant(std::vector<std::string>{validUTF8(*artist)});
    }
    if (auto length = nowPlayingNumber(*shown, MediaItemPropertyPlaybackDuration)) {
      // A duration of 180.0 s becomes 180000000 here.
      values["mpris:length"] = sdbus::Variant(microseconds(length));
    }
    return values;
  }
  // The elapsed time as of the last set, carried forward at the playback
  // rate (the information is only refreshed every few seconds) and kept
  // within the length when there is one.
  int64_t position() const {
    std::lock_guard lock(mutex);
    if (!shown) return 0;
    auto elapsed = nowPlayingNumber(*shown, NowPlayingInfoPropertyElapsedPlaybackTime);
    // A missing or non-finite elapsed time gives 0 rather than being carried forward.
    if (!elapsed || !std::isfinite(*elapsed)) return 0;
    double seconds = *elapsed;
    const auto rate = nowPlayingNumber(*shown, NowPlayingInfoPropertyPlaybackRate);
    // The max keeps a clock reading earlier than shownAt from moving the position back. For
    // example, elapsed 10 s at rate 2, set 3 s ago, gives 16 s.
    if (rate && std::isfinite(*rate) && *rate > 0) seconds += *rate * std::max(0.0, clock->now() - shownAt);
    const auto length = nowPlayingNumber(*shown, MediaItemPropertyPlaybackDuration);
    // Continuing the example, a length of 12 s caps the 16 s at 12 s, which becomes 12000000 µs. A
    // missing or negative length leaves the value uncapped.
    if (length && std::isfinite(*length) && *length >= 0) seconds = std::min(seconds, *length);
    return microseconds(seconds);
  }
  // Backs CanPlay and CanPause: both are true only while information is present.
  bool hasItem() const {
    std::lock_guard lock(mutex);
    return shown.has_value();
  }

  // Presses reach the handlers on the main queue, as the system's would.
  void press(RemoteCommand& command) {
    // The press is queued instead of run here, so the bus's event-loop thread never waits on
    // handlers. The statuses that dispatch answers are discarded.
    MainQueue::main().async([&command] { command.dispatch(); });
  }
};

std::unique_ptr<MediaPlayerService> MediaPlayerService::make(sdbus::IConnection& connection,
                                                             NowPlayingInfoCenter& nowPlaying,
                                                             RemoteCommandCenter& commands, std::string identity,
                                                             std::string busName) {
  auto state = std::make_shared<State>();
  state->nowPlaying = &nowPlaying;
  state->commands = &commands;
  state->identity = std::move(identity);
  state->connection = &connection;
  state->clock = MainQueue::mainShared()->clockShared();
  // Seeds the shown state from the center's current content, so the getters answer correctly
  // before the first set arrives.
  state->shown = nowPlaying.nowPlayingInfo();
  state->shownAt = state->clock->now();
  // The bus calls hold the state weakly: a call that races the service's end
  // finds nothing and answers with defaults.
  std::weak_ptr<State> weakState = state;
  // Any sdbus::Error during registration or name requests ends make() with no service.
  try {
    auto object = sdbus::createObject(connection, kObjectPath);
    // The root interface: a player that cannot be raised or quit from the desktop.
    object->registerMethod("Raise").onInterface(kRootInterface).implementedAs([] {});
    object->registerMethod("Quit").onInterface(kRootInterface).implementedAs([] {});
    object->registerProperty("CanQuit").onInterface(kRootInterface).withGetter([] { return false; });
    object->registerProperty("CanRaise").onInterface(kRootInterface).withGetter([] { return false; });
    object->registerProperty("HasTrackList").onInterface(kRootInterface).withGetter([] { return false; });
    // The identity passes through validUTF8 just as the metadata strings do. Once the state is
    // gone, the answer is an empty string.
    object->registerProperty("Identity").onInterface(kRootInterface).withGetter([weakState] {
      auto state = weakState.lock();
      return state ? validUTF8(state->identity) : std::string();
    });
    object->registerProperty("SupportedUriSchemes").onInterface(kRootInterface).withGetter([] {
      return std::vector<std::string>{};
    });
    object->registerProperty("SupportedMimeTypes").onInterface(kRootInterface).withGetter([] {
      return std::vector<std::string>{};
    });

    // The player interface.
    auto pressing = [weakState](RemoteCommand& (RemoteCommandCenter::*which)()) {
      return [weakState, which] {
        if (auto state = weakState.lock()) state->press((state->commands->*which)());
      };
    };
    object->registerMethod("Play")
        .onInterface(kPlayerInterface)
        .implementedAs(pressing(&RemoteCommandCenter::playCommand));
    object->registerMethod("Pause")
        .onInterface(kPlayerInterface)
        .implementedAs(pressing(&RemoteCommandCenter::pauseCommand));
    object->registerMethod("PlayPause")
        .onInterface(kPlayerInterface)
        .implementedAs(pressing(&RemoteCommandCenter::togglePlayPauseCommand));
    object->registerMethod("Stop")
        .onInterface(kPlayerInterface)
        .implementedAs(pressing(&RemoteCommandCenter::pauseCommand));
    // A session has one item and no seeking.
    object->registerMethod("Next").onInterface(kPlayerInterface).implementedAs([] {});
    object->registerMethod("Previous").onInterface(kPlayerInterface).implementedAs([] {});
    object->registerMethod("Seek")
        .onInterface(kPlayerInterface)
        .withInputParamNames("Offset")
        .implementedAs([](int64_t) {});
    object->registerMethod("SetPosition")
        .onInterface(kPlayerInterface)
        .withInputParamNames("TrackId", "Position")
        .implementedAs([](sdbus::ObjectPath, int64_t) {});
    object->registerMethod("OpenUri")
        .onInterface(kPlayerInterface)
        .withInputParamNames("Uri")
        .implementedAs([](std::string) {});
    object->registerSignal("Seeked").onInterface(kPlayerInterface).withParameters<int64_t>("Position");
    // Each state-backed getter falls back to a fixed default (Stopped, empty metadata, position 0,
    // false) when the state has gone.
    object->registerProperty("PlaybackStatus").onInterface(kPlayerInterface).withGetter([weakState] {
      auto state = weakState.lock();
      return state ? state->playbackStatus() : std::string("Stopped");
    });
    object->registerProperty("Metadata").onInterface(kPlayerInterface).withGetter([weakState] {
      auto state = weakState.lock();
      return state ? state->metadata() : std::map<std::string, sdbus::Variant>{};
    });
    object->registerProperty("Position").onInterface(kPlayerInterface).withGetter([weakState] {
      auto state = weakState.lock();
      return state ? state->position() : int64_t{0};
    });
    // Rate, its bounds and Volume are constants. They do not follow the playback rate that status
    // and position use.
    object->registerProperty("Rate").onInterface(kPlayerInterface).withGetter([] { return 1.0; });
    object->registerProperty("MinimumRate").onInterface(kPlayerInterface).withGetter([] { return 1.0; });
    object->registerProperty("MaximumRate").onInterface(kPlayerInterface).withGetter([] { return 1.0; });
    object->registerProperty("Volume").onInterface(kPlayerInterface).withGetter([] { return 1.0; });
    object->registerProperty("CanGoNext").onInterface(kPlayerInterface).withGetter([] { return false; });
    object->registerProperty("CanGoPrevious").onInterface(kPlayerInterface).withGetter([] { return false; });
    object->registerProperty("CanSeek").onInterface(kPlayerInterface).withGetter([] { return false; });
    object->registerProperty("CanControl").onInterface(kPlayerInterface).withGetter([] { return true; });
    object->registerProperty("CanPlay").onInterface(kPlayerInterface).withGetter([weakState] {
      auto state = weakState.lock();
      return state && state->hasItem();
    });
    object->registerProperty("CanPause").onInterface(kPlayerInterface).withGetter([weakState] {
      auto state = weakState.lock();
      return state && state->hasItem();
    });
    // The object is stored without objectMutex; this is safe only because the listener that reads
    // it under the lock is added later.
    object->finishRegistration();
    state->object = std::move(object);

    try {
      // The first failure to take the name falls back to busName plus ".instance" and the process
      // id; pid 4242 gives "<busName>.instance4242". If that request also throws, the outer catch
      // returns none, and the registered object dies with the state.
      connection.requestName(busName);
    } catch (const sdbus::Error&) {
      busName += ".instance" + std::to_string(::getpid());
      connection.requestName(busName);
    }
    // Set only after a request succeeds, so the destructor releases the name actually held.
    state->busName = busName;
  } catch (const sdbus::Error&) {
    return nullptr;
  }

  // Subscribed last, so every set it hears finds the object and the name in place.
  state->listener = nowPlaying.addListener([weakState](const std::optional<NowPlayingInfo>& info) {
    auto state = weakState.lock();
    if (!state) return;
    {
      // The value and its time are replaced together, so position() never pairs a new value with
      // an old time.
      std::lock_guard lock(state->mutex);
      state->shown = info;
      state->shownAt = state->clock->now();
    }
    try {
      // Holding objectMutex across the emission stops the destructor from resetting the object
      // mid-call.
      std::lock_guard lock(state->objectMutex);
      if (state->object) {
        // Position is left out of the list; its getter recomputes it on every read.
        state->object->emitPropertiesChangedSignal(kPlayerInterface,
                                                   {"PlaybackStatus", "Metadata", "CanPlay", "CanPause"});
      }
    } catch (const sdbus::Error&) {
      // A bus that went away hears nothing; the state is still kept.
    }
  });
  return std::unique_ptr<MediaPlayerService>(new MediaPlayerService(std::move(state)));
}

MediaPlayerService::MediaPlayerService(std::shared_ptr<State> state) : state_(std::move(state)) {}

MediaPlayerService::~MediaPlayerService() {
  // Unsubscribing first stops later sets from reaching the state. A listener call already under
  // way is handled by objectMutex and the null check before it emits.
  state_->nowPlaying->removeListener(state_->listener);
  try {
    // Failures to release the name are ignored so that destruction always goes on to drop the
    // object.
    state_->connection->releaseName(state_->busName);
  } catch (const sdbus::Error&) {
  }
  std::lock_guard lock(state_->objectMutex);
  state_->object.reset();
}

const std::string& MediaPlayerService::busName() const { return state_->busName; }

}  // namespace platform
