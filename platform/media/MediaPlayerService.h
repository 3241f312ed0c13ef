#pragma once

// The process's media controls as the desktop sees them: a media player on
// the session bus (the desktop's common media-player interface, object
// /org/mpris/MediaPlayer2 under a name beginning "org.mpris.MediaPlayer2.").
// It shows what the now-playing center holds (title, length, and playing,
// paused or stopped from the playback rate; the position is the elapsed time
// carried forward at the rate on the main queue's clock since it was set)
// and announces every change, and it turns the desktop's play, pause, play/pause and stop
// presses into the remote commands play, pause, toggle and pause, dispatched
// on the main queue as the system's own presses would be. A session can
// only be paused, so a stop press pauses it.
//
// Thread rules: make() and destruction on any one thread. Bus calls arrive
// on the connection's event-loop thread; the now-playing listener runs on
// the setting thread. The shown state is kept under a lock.

#include <memory>
#include <string>

namespace sdbus {
class IConnection;
}

namespace platform {

class NowPlayingInfoCenter;
class RemoteCommandCenter;

class MediaPlayerService {
 public:
  // Registers the player object on connection and takes busName, or
  // busName + ".instance<pid>" when another process holds it. None when
  // neither can be registered.
  static std::unique_ptr<MediaPlayerService> make(sdbus::IConnection& connection, NowPlayingInfoCenter& nowPlaying,
                                                  RemoteCommandCenter& commands, std::string identity,
                                                  std::string busName);
  ~MediaPlayerService();
  MediaPlayerService(const MediaPlayerService&) = delete;
  MediaPlayerService& operator=(const MediaPlayerService&) = delete;

  // The bus name taken.
  const std::string& busName() const;

 private:
  struct State;
  explicit MediaPlayerService(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;
};

}  // namespace platform
