#pragma once

// A scene: one connected part of the application's interface, with its
// session, its delegate and its activation state. The application moves the
// state; a window scene (WindowScene) adds windows and window chrome. A plain
// Scene is a scene that shows no windows.
//
// Thread rules: main thread only.

#include <memory>
#include <string>

#include "platform/foundation/Object.h"
#include "platform/ui/SceneSession.h"
#include "platform/ui/WindowSceneDelegate.h"

namespace platform {

enum class SceneActivationState { Unattached = -1, ForegroundActive = 0, ForegroundInactive = 1, Background = 2 };

class Scene : public Object, public std::enable_shared_from_this<Scene> {
 public:
  explicit Scene(std::shared_ptr<SceneSession> session) : session_(std::move(session)) {}
  ~Scene() override = default;

  std::shared_ptr<SceneSession> session() const { return session_; }
  SceneActivationState activationState() const { return state_; }

  // The scene holds its delegate strongly.
  std::shared_ptr<WindowSceneDelegate> delegate() const { return delegate_; }
  void setDelegate(std::shared_ptr<WindowSceneDelegate> delegate) { delegate_ = std::move(delegate); }

  // The scene's title, shown by its native window unless the title bar hides it.
  const std::string& title() const { return title_; }
  void setTitle(std::string title);

 protected:
  virtual void titleChanged() {}

 private:
  friend class Application;
  std::shared_ptr<SceneSession> session_;
  std::shared_ptr<WindowSceneDelegate> delegate_;
  SceneActivationState state_ = SceneActivationState::Unattached;
  std::string title_;
};

}  // namespace platform
