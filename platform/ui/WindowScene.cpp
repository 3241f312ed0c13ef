/*
 * A window scene keeps its size, weak references to its windows, and an optional title bar and
 * size limits. Changes to these, to the title or to any window's views reach the backend through
 * sceneChromeChanged or sceneNeedsDisplay, and only while the backend is still alive.
 */
#include "platform/ui/WindowScene.h"

#include "platform/dispatch/MainQueue.h"
#include "platform/ui/Window.h"
#include "platform/ui/WindowBackend.h"

namespace platform {

WindowScene::WindowScene(Token, std::shared_ptr<SceneSession> session, Size size, std::weak_ptr<WindowBackend> backend)
    : Scene(std::move(session)), size_(size), backend_(std::move(backend)) {}

std::shared_ptr<WindowScene> WindowScene::make(std::shared_ptr<SceneSession> session, WindowSceneTraits traits,
                                               std::weak_ptr<WindowBackend> backend) {
  auto scene = std::make_shared<WindowScene>(Token{}, std::move(session), traits.initialSize, std::move(backend));
  std::weak_ptr<WindowScene> weakThis = scene;
  // Captures the scene weakly: the scene owns the title bar and limits that hold this callback, so
  // a strong capture would keep it alive forever.
  auto changed = [weakThis] {
    if (auto scene = weakThis.lock()) scene->chromeChanged();
  };
  if (traits.hasTitlebar) scene->titlebar_ = std::make_shared<Titlebar>(changed);
  if (traits.hasSizeRestrictions) scene->sizeRestrictions_ = std::make_shared<SizeRestrictions>(changed);
  return scene;
}

std::vector<std::shared_ptr<Window>> WindowScene::windows() const {
  std::vector<std::shared_ptr<Window>> live;
  for (const auto& weak : windows_) {
    if (auto window = weak.lock()) live.push_back(window);
  }
  return live;
}

void WindowScene::addWindow(const std::shared_ptr<Window>& window) {
  // Expired entries are pruned on each add, so released windows do not pile up in the list.
  std::erase_if(windows_, [](const std::weak_ptr<Window>& w) { return w.expired(); });
  windows_.push_back(window);
  setNeedsDisplay();
}

void WindowScene::setSize(Size size) {
  assertOnMainQueue();
  if (size == size_) return;
  size_ = size;
  // Each live window is refitted to the new size, which resizes its subviews by their masks.
  for (const auto& window : windows()) window->setFrame(Rect{{0, 0}, size});
  setNeedsDisplay();
}

void WindowScene::setNeedsDisplay() {
  if (auto backend = backend_.lock()) backend->sceneNeedsDisplay(*this);
}

std::string WindowScene::windowIdentifier() const {
  auto backend = backend_.lock();
  return backend ? backend->windowIdentifier(*this) : std::string();
}

void WindowScene::titleChanged() { chromeChanged(); }

void WindowScene::chromeChanged() {
  if (auto backend = backend_.lock()) backend->sceneChromeChanged(*this);
}

}  // namespace platform
