#include "platform/photos/PickerBackend.h"

#include <mutex>

#include "platform/photos/PortalPickerBackend.h"

namespace platform {

namespace {
std::mutex sharedMutex;
std::shared_ptr<PickerBackend> sharedBackend;
}  // namespace

std::shared_ptr<PickerBackend> PickerBackend::shared() {
  std::lock_guard lock(sharedMutex);
  if (!sharedBackend) sharedBackend = std::make_shared<PortalPickerBackend>();
  return sharedBackend;
}

void PickerBackend::setShared(std::shared_ptr<PickerBackend> backend) {
  std::lock_guard lock(sharedMutex);
  sharedBackend = std::move(backend);
}

}  // namespace platform
