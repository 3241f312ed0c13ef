#include "platform/media/DesktopMediaBridge.h"

#include <sdbus-c++/sdbus-c++.h>

#include "platform/foundation/ProcessInfo.h"
#include "platform/media/IdleInhibitor.h"
#include "platform/media/MediaPlayerService.h"
#include "platform/media/NowPlayingInfoCenter.h"
#include "platform/media/RemoteCommandCenter.h"

namespace platform {

std::unique_ptr<DesktopMediaBridge> DesktopMediaBridge::start(const std::string& busAddress) {
  std::unique_ptr<DesktopMediaBridge> bridge(new DesktopMediaBridge());
  try {
    bridge->connection_ = busAddress.empty() ? sdbus::createSessionBusConnection()
                                             : sdbus::createSessionBusConnectionWithAddress(busAddress);
  } catch (const sdbus::Error&) {
    return nullptr;
  }
  bridge->player_ = MediaPlayerService::make(*bridge->connection_, NowPlayingInfoCenter::defaultCenter(),
                                             RemoteCommandCenter::sharedCommandCenter(), kIdentity, kBusName);
  bridge->inhibitor_ = IdleInhibitor::make(*bridge->connection_, *ProcessInfo::processInfo());
  try {
    bridge->connection_->enterEventLoopAsync();
  } catch (const sdbus::Error&) {
    return nullptr;
  }
  return bridge;
}

DesktopMediaBridge::~DesktopMediaBridge() {
  // The services leave first (the inhibition given back, the name
  // released), then the event loop stops and the connection closes.
  inhibitor_.reset();
  player_.reset();
  if (connection_) connection_->leaveEventLoop();
}

std::string DesktopMediaBridge::busName() const { return player_ ? player_->busName() : std::string(); }

}  // namespace platform
