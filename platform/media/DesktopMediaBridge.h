#pragma once

// The process's media presence on the desktop, over its own connection to
// the session bus: the media player (MediaPlayerService) for the now-playing
// center and the remote commands, and the idle inhibitor (IdleInhibitor)
// for the process activities. Without a session bus there is no bridge and
// everything stays inside the process. When the bus goes away later, the
// bridge drops out: what it would tell the desktop goes nowhere, and the
// process carries on.
//
// Thread rules: start() and destruction on the main thread.

#include <memory>
#include <string>

namespace platform {

class BusConnection;
class IdleInhibitor;
class MediaPlayerService;

class DesktopMediaBridge {
 public:
  static constexpr char kBusName[] = "org.mpris.MediaPlayer2.tolvarin";
  static constexpr char kIdentity[] = "Tolvarin";

  // The bridge on the session bus (or the bus at busAddress) for the
  // process's now-playing center, remote command center and process info;
  // none when the bus cannot be reached.
  static std::unique_ptr<DesktopMediaBridge> start(const std::string& busAddress = {});
  ~DesktopMediaBridge();
  DesktopMediaBridge(const DesktopMediaBridge&) = delete;
  DesktopMediaBridge& operator=(const DesktopMediaBridge&) = delete;

  // The player's bus name, or empty when it could not be registered.
  std::string busName() const;
  // Whether the bus went away. Any thread.
  bool isLost() const;

 private:
  DesktopMediaBridge() = default;
  std::unique_ptr<BusConnection> connection_;
  std::unique_ptr<MediaPlayerService> player_;
  std::unique_ptr<IdleInhibitor> inhibitor_;
};

}  // namespace platform
