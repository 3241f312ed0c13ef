#pragma once

// The delegate of a scene: made by the application from the class name in
// the scene's configuration (through ClassRegistry) and told of the scene's
// life. Every callback does nothing unless overridden.
//
// Thread rules: every callback runs on the main thread.

#include <memory>

#include "platform/foundation/Object.h"
#include "platform/ui/SceneSession.h"

namespace platform {

class Scene;

class WindowSceneDelegate : public Object {
 public:
  virtual void sceneWillConnectToSession(const std::shared_ptr<Scene>& scene,
                                         const std::shared_ptr<SceneSession>& session,
                                         const ConnectionOptions& options) {}
  virtual void sceneDidDisconnect(const std::shared_ptr<Scene>& scene) {}
  virtual void sceneDidBecomeActive(const std::shared_ptr<Scene>& scene) {}
  virtual void sceneWillResignActive(const std::shared_ptr<Scene>& scene) {}
  virtual void sceneWillEnterForeground(const std::shared_ptr<Scene>& scene) {}
  virtual void sceneDidEnterBackground(const std::shared_ptr<Scene>& scene) {}
};

}  // namespace platform
