#include "platform/media/DesktopMediaBridge.h"

#include <sdbus-c++/sdbus-c++.h>

#include "platform/foundation/BusConnection.h"
#include "platform/foundation/ProcessInfo.h"
#include "platform/media/IdleInhibitor.h"
#include "platform/media/MediaPlayerService.h"
#include "platform/media/NowPlayingInfoCenter.h"
#include "platform/media/RemoteCommandCenter.h"

namespace platform {

std::unique_ptr<DesktopMediaBridge> DesktopMediaBridge::start(const std::string& busAddress) {
  std::unique_ptr<DesktopMediaBridge> bridge(new DesktopMediaBridge());
  bridge->connection_ = BusConnection::open(busAddress);
  if (!bridge->connection_) return nullptr;
  auto& connection = bridge->connection_->connection();
  bridge->player_ = MediaPlayerService::make(connection, NowPlayingInfoCenter::defaultCenter(),
                                             RemoteCommandCenter::sharedCommandCenter(), kIdentity, kBusName);
  bridge->inhibitor_ = IdleInhibitor::make(connection, *ProcessInfo::processInfo());
  // Once the bus is gone, every call of the services fails and is
  // swallowed where it is made: they need not be told.
  bridge->connection_->start();
  return bridge;
}

DesktopMediaBridge::~DesktopMediaBridge() {
  // The services leave first (the inhibition given back, the name
  // released), then the event loop stops and the connection closes.
  inhibitor_.reset();
  player_.reset();
  connection_.reset();
}

std::string DesktopMediaBridge::busName() const { return player_ ? player_->busName() : std::string(); }

bool DesktopMediaBridge::isLost() const { return connection_ && connection_->isLost(); }

}  // namespace platform
