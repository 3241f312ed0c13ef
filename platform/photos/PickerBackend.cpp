#include "platform/photos/PickerBackend.h"

#include <mutex>
#include <utility>

#include "platform/photos/PortalPickerBackend.h"

namespace platform {

namespace {
std::mutex sharedMutex;
// Never destroyed: a backend still here when the process exits must not
// meet a main queue that static destruction already took (endShared() is
// how a backend ends).
std::shared_ptr<PickerBackend>& sharedBackend() {
  static auto* slot = new std::shared_ptr<PickerBackend>();
  return *slot;
}
}  // namespace

std::shared_ptr<PickerBackend> PickerBackend::shared() {
  std::lock_guard lock(sharedMutex);
  auto& slot = sharedBackend();
  if (!slot) slot = std::make_shared<PortalPickerBackend>();
  return slot;
}

void PickerBackend::setShared(std::shared_ptr<PickerBackend> backend) {
  std::shared_ptr<PickerBackend> previous;
  {
    std::lock_guard lock(sharedMutex);
    previous = std::exchange(sharedBackend(), std::move(backend));
  }
  // previous goes here, outside the lock.
}

void PickerBackend::endShared() { setShared(nullptr); }

}  // namespace platform
