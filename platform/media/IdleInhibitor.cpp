#include "platform/media/IdleInhibitor.h"

#include <sdbus-c++/sdbus-c++.h>

#include <map>
#include <optional>
#include <string>

#include "platform/dispatch/SerialQueue.h"
#include "platform/foundation/DesktopPortal.h"
#include "platform/foundation/ProcessInfo.h"
#include "platform/foundation/ValidUTF8.h"

namespace platform {

namespace {
const std::string kPortalService = platform::kDesktopPortalService;
const std::string kPortalObject = platform::kDesktopPortalObject;
const std::string kInhibitInterface = "org.freedesktop.portal.Inhibit";
const std::string kRequestInterface = platform::kDesktopPortalRequestInterface;
}  // namespace

struct IdleInhibitor::State {
  sdbus::IConnection* connection = nullptr;
  ProcessInfo* processInfo = nullptr;
  uint64_t listener = 0;
  // On the queue only.
  uint32_t heldFlags = 0;
  std::optional<sdbus::ObjectPath> held;
  // Set when the inhibitor ends. A change already being told when the
  // listener was removed can still queue an update after the final release;
  // it must not take a new inhibition that nothing would give back.
  bool ended = false;

  // On the queue: brings the held inhibition in line with what the running
  // activities ask for now.
  void update(uint32_t wanted, const std::string& reason) {
    if (ended || wanted == heldFlags) return;
    release();
    if (wanted == 0) return;
    try {
      auto portal = sdbus::createProxy(*connection, kPortalService, kPortalObject);
      std::map<std::string, sdbus::Variant> options;
      options["reason"] = sdbus::Variant(validUTF8(reason));
      sdbus::ObjectPath handle;
      portal->callMethod("Inhibit")
          .onInterface(kInhibitInterface)
          .withArguments(std::string(), wanted, options)
          .storeResultsTo(handle);
      held = handle;
      heldFlags = wanted;
    } catch (const sdbus::Error&) {
      // No portal: the desktop idles as it would anyway. The next change of
      // activities tries again.
    }
  }
  void release() {
    if (held) {
      try {
        auto request = sdbus::createProxy(*connection, kPortalService, *held);
        // Not waited for: a portal that is slow to answer must not hold up
        // the next inhibition or the end of the process.
        request->callMethod("Close").onInterface(kRequestInterface).dontExpectReply();
      } catch (const sdbus::Error&) {
      }
    }
    held.reset();
    heldFlags = 0;
  }
};

uint32_t IdleInhibitor::flagsFor(uint64_t activityOptions) {
  uint32_t flags = 0;
  if (activityOptions & ProcessInfo::kActivityIdleSystemSleepDisabled) flags |= kInhibitSuspend;
  if (activityOptions & ProcessInfo::kActivityIdleDisplaySleepDisabled) flags |= kInhibitIdle;
  return flags;
}

std::unique_ptr<IdleInhibitor> IdleInhibitor::make(sdbus::IConnection& connection, ProcessInfo& processInfo) {
  auto state = std::make_shared<State>();
  state->connection = &connection;
  state->processInfo = &processInfo;
  auto queue = std::make_shared<SerialQueue>("idle-inhibitor");
  // Both held weakly: a change that races the inhibitor's end does nothing,
  // and the queue never ends up owning (and joining) itself.
  std::weak_ptr<State> weakState = state;
  std::weak_ptr<SerialQueue> weakQueue = queue;
  // Every change re-reads the whole list on the queue, so changes that
  // arrive together settle on the last word.
  auto follow = [weakState, weakQueue] {
    auto queue = weakQueue.lock();
    if (!queue) return;
    queue->async([weakState] {
      auto state = weakState.lock();
      if (!state) return;
      // The oldest activity that asks for the inhibition gives the reason
      // the desktop shows.
      uint32_t wanted = 0;
      std::string reason;
      for (const auto& activity : state->processInfo->activeActivities()) {
        const uint32_t flags = flagsFor(activity.options);
        if (flags != 0 && wanted == 0) reason = activity.reason;
        wanted |= flags;
      }
      state->update(wanted, reason);
    });
  };
  state->listener = processInfo.addActivityListener([follow](const ProcessInfo::Activity&, bool) { follow(); });
  follow();
  return std::unique_ptr<IdleInhibitor>(new IdleInhibitor(std::move(state), std::move(queue)));
}

IdleInhibitor::IdleInhibitor(std::shared_ptr<State> state, std::shared_ptr<SerialQueue> queue)
    : state_(std::move(state)), queue_(std::move(queue)) {}

IdleInhibitor::~IdleInhibitor() {
  state_->processInfo->removeActivityListener(state_->listener);
  queue_->sync([state = state_] {
    state->ended = true;
    state->release();
  });
}

}  // namespace platform
