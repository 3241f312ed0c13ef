#pragma once

// The application: its delegate, its connected scenes and the lifecycle that
// moves them. The backend's window events (or a test) drive the lifecycle
// through connect/activate/deactivate/enterBackground/enterForeground/
// disconnect/terminate; the application tells the scene delegates and its
// own delegate, and posts the lifecycle notifications on the default
// notification center:
// - SceneWillConnectNotification when a scene connects (before its delegate
//   is told), SceneDidActivateNotification each time a scene becomes active;
// - the application notifications when the application as a whole changes
//   state: it is active while any scene is active, in the background once
//   every connected scene is, and inactive otherwise;
// - ApplicationWillTerminateNotification once, from terminate(), which then
//   disconnects every scene without further notifications and quits the
//   main queue.
//
// Thread rules: main thread only.

#include <memory>
#include <optional>
#include <vector>

#include "platform/foundation/Object.h"
#include "platform/ui/ApplicationDelegate.h"
#include "platform/ui/WindowBackend.h"
#include "platform/ui/WindowScene.h"

namespace platform {

class MainQueue;

enum class ApplicationState { Active = 0, Inactive = 1, Background = 2 };

class Application : public Object, public std::enable_shared_from_this<Application> {
 public:
  // The process's application: set by ApplicationMain, or by a test.
  static std::shared_ptr<Application> shared();
  static void setShared(std::shared_ptr<Application> application);

  // Makes an application on backend, bound to the process's main queue.
  static std::shared_ptr<Application> make(std::shared_ptr<WindowBackend> backend);

  std::shared_ptr<ApplicationDelegate> delegate() const { return delegate_; }
  void setDelegate(std::shared_ptr<ApplicationDelegate> delegate) { delegate_ = std::move(delegate); }

  ApplicationState applicationState() const { return state_; }
  // Connected scenes in the order they connected.
  std::vector<std::shared_ptr<Scene>> connectedScenes() const { return scenes_; }
  WindowBackend& backend() const { return *backend_; }

  // Tells the delegate that launching will finish and has finished; answers
  // what the delegate's didFinishLaunchingWithOptions answers (true
  // without a delegate).
  bool finishLaunching(const std::optional<LaunchOptions>& launchOptions);

  // Connects a new window scene made from configuration: makes its delegate
  // from the configured class name (none when the name is empty or names no
  // scene delegate class), opens its native window, posts the will-connect
  // notification, tells the delegate, then brings the scene to the
  // foreground and activates it.
  std::shared_ptr<WindowScene> connectWindowScene(const SceneConfiguration& configuration,
                                                  const ConnectionOptions& options = {});
  // Connects a scene made elsewhere (any Scene), with the same steps.
  void connectScene(const std::shared_ptr<Scene>& scene, const ConnectionOptions& options = {});

  // Lifecycle moves of one connected scene; a move to the state the scene is
  // in does nothing, and each move passes through the states in between.
  void activate(const std::shared_ptr<Scene>& scene);
  void deactivate(const std::shared_ptr<Scene>& scene);
  void enterBackground(const std::shared_ptr<Scene>& scene);
  void enterForeground(const std::shared_ptr<Scene>& scene);
  void disconnect(const std::shared_ptr<Scene>& scene);

  // Once only; later calls do nothing.
  void terminate();
  bool isTerminating() const { return terminating_; }

  // Use make(); public for make_shared only.
  struct Token {};
  Application(Token, std::shared_ptr<WindowBackend> backend, std::shared_ptr<MainQueue> queue);

 private:
  bool isConnected(const std::shared_ptr<Scene>& scene) const;
  void updateState();
  void post(const std::string& name, std::shared_ptr<Object> object);

  std::shared_ptr<WindowBackend> backend_;
  std::shared_ptr<MainQueue> queue_;
  std::shared_ptr<ApplicationDelegate> delegate_;
  std::vector<std::shared_ptr<Scene>> scenes_;
  ApplicationState state_ = ApplicationState::Inactive;
  bool terminating_ = false;
  unsigned nextSessionNumber_ = 1;
};

}  // namespace platform
