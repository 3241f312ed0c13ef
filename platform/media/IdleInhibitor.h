#pragma once

// Keeps the desktop from idling while the process holds an activity that
// asks for it: an activity that disables idle system sleep inhibits
// suspending, one that disables idle display sleep inhibits idling, through
// the desktop's inhibit portal (org.freedesktop.portal.Inhibit on the session
// bus). The inhibition follows the union of the running activities' wishes
// and is given back when none asks any more. A desktop without the portal
// simply goes on idling.
//
// Thread rules: make() and destruction on any one thread. Activity changes
// arrive on whatever thread makes them; the bus calls run on the
// inhibitor's own queue, so beginning an activity never waits for the bus.

#include <cstdint>
#include <memory>

namespace sdbus {
class IConnection;
}

namespace platform {

class ProcessInfo;
class SerialQueue;

class IdleInhibitor {
 public:
  // Portal inhibit flags.
  static constexpr uint32_t kInhibitSuspend = 4;
  static constexpr uint32_t kInhibitIdle = 8;

  // Follows the activities of processInfo; the connection must outlive the
  // inhibitor.
  static std::unique_ptr<IdleInhibitor> make(sdbus::IConnection& connection, ProcessInfo& processInfo);
  // Gives back a held inhibition and stops following.
  ~IdleInhibitor();
  IdleInhibitor(const IdleInhibitor&) = delete;
  IdleInhibitor& operator=(const IdleInhibitor&) = delete;

  // The inhibit flags an activity with these options asks for. Any thread.
  static uint32_t flagsFor(uint64_t activityOptions);

 private:
  struct State;
  IdleInhibitor(std::shared_ptr<State> state, std::shared_ptr<SerialQueue> queue);
  std::shared_ptr<State> state_;
  std::shared_ptr<SerialQueue> queue_;
};

}  // namespace platform
