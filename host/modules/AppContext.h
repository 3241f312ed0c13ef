#pragma once

// What one script runtime gives its native modules: the current view
// controller (or none), and the route by which a module's events reach the
// script. The runtime owns its context; modules hold it weakly.
//
// Thread rules: every method may be called from any thread.

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "host/modules/Value.h"

namespace platform {
class ViewController;
}  // namespace platform

namespace host {

class AppContext {
 public:
  using ViewControllerProvider = std::function<std::shared_ptr<platform::ViewController>()>;
  // Receives (event name, payload) from any thread; the runtime hands it to
  // the script thread.
  using EventSink = std::function<void(const std::string& eventName, const Object& payload)>;

  AppContext() = default;
  AppContext(const AppContext&) = delete;
  AppContext& operator=(const AppContext&) = delete;

  // The controller to present from: what the provider answers, or none when
  // no provider is set. The UI layer (the scene delegate) sets the provider;
  // call currentViewController() on the main thread when the provider's
  // answer depends on main-thread state.
  std::shared_ptr<platform::ViewController> currentViewController() const;
  void setViewControllerProvider(ViewControllerProvider provider);

  // Used by the module base; does nothing until the runtime sets a sink.
  void sendEvent(const std::string& eventName, const Object& payload) const;
  // Set by the runtime that owns this context; an empty sink detaches it.
  void setEventSink(EventSink sink);

 private:
  mutable std::mutex mutex_;
  ViewControllerProvider viewControllerProvider_;
  EventSink eventSink_;
};

}  // namespace host
