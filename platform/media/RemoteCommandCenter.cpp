/*
 * Holds the shared command center in a static slot guarded by its own mutex. The center is created
 * on the first request and can be replaced with setSharedCommandCenter.
 */
#include "platform/media/RemoteCommandCenter.h"

#include <mutex>

namespace platform {

namespace {
std::mutex& sharedMutex() {
  static std::mutex m;
  return m;
}
std::shared_ptr<RemoteCommandCenter>& sharedSlot() {
  static std::shared_ptr<RemoteCommandCenter> slot;
  return slot;
}
}  // namespace

RemoteCommandCenter& RemoteCommandCenter::sharedCommandCenter() {
  std::lock_guard lock(sharedMutex());
  auto& slot = sharedSlot();
  // A slot cleared with a null center is refilled with a new center on the next request.
  if (!slot) slot = std::make_shared<RemoteCommandCenter>();
  return *slot;
}

void RemoteCommandCenter::setSharedCommandCenter(std::shared_ptr<RemoteCommandCenter> center) {
  std::lock_guard lock(sharedMutex());
  sharedSlot() = std::move(center);
}

}  // namespace platform
