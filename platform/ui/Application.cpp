/*
 * Holds the process's application and its connected scenes, moves each scene between Background,
 * ForegroundInactive and ForegroundActive, and derives the application's state from all of them.
 * Each scene transition ends in updateState(), which calls the delegate and posts notifications in
 * a fixed order. Once terminate() sets terminating_, connecting and scene transitions are refused,
 * and disconnecting skips the background step and state updates.
 */
#include "platform/ui/Application.h"

#include <algorithm>
#include <mutex>

#include "platform/dispatch/MainQueue.h"
#include "platform/foundation/ClassRegistry.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/LifecycleNotifications.h"

namespace platform {

namespace {
std::mutex& sharedMutex() {
  static std::mutex m;
  return m;
}
std::shared_ptr<Application>& sharedSlot() {
  // A plain static: an application still set when the process exits is destroyed during static
  // destruction.
  static std::shared_ptr<Application> slot;
  return slot;
}
}  // namespace

std::shared_ptr<Application> Application::shared() {
  std::lock_guard lock(sharedMutex());
  return sharedSlot();
}

void Application::setShared(std::shared_ptr<Application> application) {
  std::lock_guard lock(sharedMutex());
  sharedSlot() = std::move(application);
}

Application::Application(Token, std::shared_ptr<WindowBackend> backend, std::shared_ptr<MainQueue> queue)
    : backend_(std::move(backend)), queue_(std::move(queue)) {}

std::shared_ptr<Application> Application::make(std::shared_ptr<WindowBackend> backend) {
  auto application = std::make_shared<Application>(Token{}, std::move(backend), MainQueue::mainShared());
  // Attached only after make_shared, so the backend is handed an application that is already
  // shared-owned.
  application->backend_->attach(application);
  return application;
}

void Application::post(const std::string& name, std::shared_ptr<Object> object) {
  NotificationCenter::defaultCenter().post(name, std::move(object));
}

bool Application::finishLaunching(const std::optional<LaunchOptions>& launchOptions) {
  assertOnMainQueue();
  // A copy, so the delegate stays alive even if it is replaced during its own calls.
  auto delegate = delegate_;
  // Without a delegate, launching counts as succeeded.
  if (!delegate) return true;
  auto self = shared_from_this();
  delegate->willFinishLaunchingWithOptions(self, launchOptions);
  return delegate->didFinishLaunchingWithOptions(self, launchOptions);
}

std::shared_ptr<WindowScene> Application::connectWindowScene(const SceneConfiguration& configuration,
                                                             const ConnectionOptions& options) {
  assertOnMainQueue();
  // Each scene takes the next number, so session names do not repeat within one application.
  auto session = std::make_shared<SceneSession>(configuration, "scene-" + std::to_string(nextSessionNumber_++));
  auto scene = WindowScene::make(session, backend_->sceneTraits(), std::weak_ptr<WindowBackend>(backend_));
  if (!configuration.delegateClassName.empty()) {
    auto made = ClassRegistry::shared().make(configuration.delegateClassName);
    // A registered object that is not a WindowSceneDelegate leaves the scene with no delegate.
    scene->setDelegate(std::dynamic_pointer_cast<WindowSceneDelegate>(made));
  }
  connectScene(scene, options);
  return scene;
}

void Application::connectScene(const std::shared_ptr<Scene>& scene, const ConnectionOptions& options) {
  assertOnMainQueue();
  // A scene already connected is ignored, so connecting twice does nothing.
  if (!scene || terminating_ || isConnected(scene)) return;
  scenes_.push_back(scene);
  // Every scene starts in Background; activate() then brings it to ForegroundActive.
  scene->state_ = SceneActivationState::Background;
  if (auto windowScene = std::dynamic_pointer_cast<WindowScene>(scene)) backend_->sceneConnected(windowScene);
  post(SceneWillConnectNotification, scene);
  if (auto delegate = scene->delegate()) delegate->sceneWillConnectToSession(scene, scene->session(), options);
  activate(scene);
}

bool Application::isConnected(const std::shared_ptr<Scene>& scene) const {
  return std::find(scenes_.begin(), scenes_.end(), scene) != scenes_.end();
}

void Application::enterForeground(const std::shared_ptr<Scene>& scene) {
  assertOnMainQueue();
  if (terminating_ || !isConnected(scene) || scene->state_ != SceneActivationState::Background) return;
  if (auto delegate = scene->delegate()) delegate->sceneWillEnterForeground(scene);
  scene->state_ = SceneActivationState::ForegroundInactive;
  updateState();
}

void Application::activate(const std::shared_ptr<Scene>& scene) {
  assertOnMainQueue();
  // From Background this goes through enterForeground() first, so the delegate hears
  // sceneWillEnterForeground before sceneDidBecomeActive; from ForegroundInactive that call does
  // nothing.
  if (terminating_ || !isConnected(scene) || scene->state_ == SceneActivationState::ForegroundActive) return;
  enterForeground(scene);
  scene->state_ = SceneActivationState::ForegroundActive;
  if (auto delegate = scene->delegate()) delegate->sceneDidBecomeActive(scene);
  post(SceneDidActivateNotification, scene);
  // updateState() runs twice on the way up: one scene going from Background to active moves the
  // application from Background to Inactive (willEnterForeground), then to Active
  // (didBecomeActive).
  updateState();
}

void Application::deactivate(const std::shared_ptr<Scene>& scene) {
  assertOnMainQueue();
  if (terminating_ || !isConnected(scene) || scene->state_ != SceneActivationState::ForegroundActive) return;
  if (auto delegate = scene->delegate()) delegate->sceneWillResignActive(scene);
  scene->state_ = SceneActivationState::ForegroundInactive;
  updateState();
}

void Application::enterBackground(const std::shared_ptr<Scene>& scene) {
  assertOnMainQueue();
  if (terminating_ || !isConnected(scene) || scene->state_ == SceneActivationState::Background) return;
  // An active scene resigns first; an inactive one skips straight to Background.
  deactivate(scene);
  scene->state_ = SceneActivationState::Background;
  if (auto delegate = scene->delegate()) delegate->sceneDidEnterBackground(scene);
  updateState();
}

void Application::disconnect(const std::shared_ptr<Scene>& sceneRef) {
  assertOnMainQueue();
  auto scene = sceneRef;  // the caller's reference may be the list entry erased below
  if (!isConnected(scene)) return;
  // While terminating, the delegate hears only sceneDidDisconnect, with no background step.
  if (!terminating_) enterBackground(scene);
  std::erase(scenes_, scene);
  scene->state_ = SceneActivationState::Unattached;
  if (auto windowScene = std::dynamic_pointer_cast<WindowScene>(scene)) backend_->sceneDisconnected(*windowScene);
  if (auto delegate = scene->delegate()) delegate->sceneDidDisconnect(scene);
  if (!terminating_) updateState();
}

void Application::updateState() {
  // With no scene left the application keeps the state it was left in.
  if (scenes_.empty()) return;
  // A scene that is active makes the application Active; otherwise one that is inactive makes it
  // Inactive; only all-background scenes leave it in Background.
  bool anyActive = false, anyForeground = false;
  for (const auto& scene : scenes_) {
    anyActive |= scene->state_ == SceneActivationState::ForegroundActive;
    anyForeground |= scene->state_ != SceneActivationState::Background;
  }
  ApplicationState next = anyActive       ? ApplicationState::Active
                          : anyForeground ? ApplicationState::Inactive
                                          : ApplicationState::Background;
  if (next == state_) return;
  auto self = shared_from_this();
  auto delegate = delegate_;
  ApplicationState previous = state_;
  // Will-callbacks see the old state, did-callbacks the new one: going from Active to Background
  // gives willResignActive, then didEnterBackground.
  if (previous == ApplicationState::Active) {
    if (delegate) delegate->applicationWillResignActive(self);
    post(ApplicationWillResignActiveNotification, self);
  }
  if (previous == ApplicationState::Background) {
    if (delegate) delegate->applicationWillEnterForeground(self);
    post(ApplicationWillEnterForegroundNotification, self);
  }
  state_ = next;
  if (next == ApplicationState::Background) {
    if (delegate) delegate->applicationDidEnterBackground(self);
    post(ApplicationDidEnterBackgroundNotification, self);
  }
  if (next == ApplicationState::Active) {
    if (delegate) delegate->applicationDidBecomeActive(self);
    post(ApplicationDidBecomeActiveNotification, self);
  }
}

void Application::terminate() {
  assertOnMainQueue();
  // A second call does nothing.
  if (terminating_) return;
  auto self = shared_from_this();
  if (delegate_) delegate_->applicationWillTerminate(self);
  post(ApplicationWillTerminateNotification, self);
  // Set after the will-terminate calls and before the scenes go, so each scene, newest first,
  // disconnects without state updates; the main queue is quit last.
  terminating_ = true;
  while (!scenes_.empty()) disconnect(std::shared_ptr<Scene>(scenes_.back()));
  queue_->quit();
}

}  // namespace platform
