#pragma once

// Where scenes become native windows. The application tells its backend of
// every scene that connects or goes and of every change to show; the
// backend reports window events (focus, minimise, restore, resize, close)
// back to the application on the main queue.
//
// Thread rules: main thread only, except waiter()'s wake().

#include <memory>
#include <string>

#include "platform/dispatch/RunLoopWaiter.h"
#include "platform/ui/WindowScene.h"

namespace platform {

class Application;

class WindowBackend {
 public:
  virtual ~WindowBackend() = default;

  virtual WindowSceneTraits sceneTraits() const = 0;
  // The application whose scenes the backend shows (held weakly).
  virtual void attach(std::weak_ptr<Application> application) {}
  virtual void sceneConnected(const std::shared_ptr<WindowScene>& scene) = 0;
  virtual void sceneDisconnected(WindowScene& scene) = 0;
  virtual void sceneChromeChanged(WindowScene& scene) = 0;
  virtual void sceneNeedsDisplay(WindowScene& scene) = 0;
  // How the main queue sleeps with this backend; none keeps the queue's own.
  virtual std::shared_ptr<RunLoopWaiter> waiter() { return nullptr; }
  // The desktop's name for the scene's native window, in the form its
  // portals take for a parent window ("x11:<window id in hex>"); empty when
  // the window has no such name (headless, or another windowing system).
  virtual std::string windowIdentifier(const WindowScene& scene) const { return {}; }
};

}  // namespace platform
