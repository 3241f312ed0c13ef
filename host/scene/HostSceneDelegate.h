#pragma once

// The host's scene delegate: when a window scene connects it requires the
// application's delegate to be the host's application delegate and to meet
// the factory-provider requirements with a factory (otherwise the process
// stops with a fatal error); it creates a window for the scene, stores it
// here and in the provider's window, and starts the script host through the
// factory with the provider's module name, that window and launch options
// derived from the connection options (none: this platform's connection
// options carry nothing). The runtime's current view controller is the
// front-most controller presented over the window's root controller. When
// the scene goes, its runtime is stopped.
//
// A scene that is not a window scene is left alone.
//
// Thread rules: main thread, as every scene callback.

#include <memory>

#include "platform/foundation/Object.h"
#include "platform/ui/WindowSceneDelegate.h"

namespace platform {
class Window;
}  // namespace platform

namespace host {

class ScriptRuntime;

class HostSceneDelegate : public platform::WindowSceneDelegate {
 public:
  void sceneWillConnectToSession(const std::shared_ptr<platform::Scene>& scene,
                                 const std::shared_ptr<platform::SceneSession>& session,
                                 const platform::ConnectionOptions& options) override;
  void sceneDidDisconnect(const std::shared_ptr<platform::Scene>& scene) override;

  std::shared_ptr<platform::Window> window() const { return window_; }
  std::shared_ptr<ScriptRuntime> runtime() const { return runtime_; }

 private:
  std::shared_ptr<platform::Window> window_;
  std::shared_ptr<ScriptRuntime> runtime_;
};

}  // namespace host
