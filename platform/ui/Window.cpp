/*
 * Makes windows and registers them with their scene; they stay hidden until makeKeyAndVisible
 * shows one and makes it key. The root controller's view goes in as a subview filling the window.
 * A window is its own window(), which ends View's upward search.
 */
#include "platform/ui/Window.h"

#include "platform/dispatch/MainQueue.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/WindowScene.h"

namespace platform {

std::shared_ptr<Window> Window::make(const std::shared_ptr<WindowScene>& scene) {
  assertOnMainQueue();
  Rect frame = scene ? Rect{{0, 0}, scene->size()} : Rect{};
  auto window = std::make_shared<Window>(Token{}, frame);
  // Starts hidden; only makeKeyAndVisible unhides it.
  window->setHidden(true);
  window->scene_ = scene;
  if (scene) scene->addWindow(window);
  return window;
}

void Window::setRootViewController(std::shared_ptr<ViewController> controller) {
  assertOnMainQueue();
  if (controller == rootViewController_) return;
  // Only a loaded view is removed: calling view() on an unloaded controller would make a new view
  // just to remove it.
  if (rootViewController_ && rootViewController_->isViewLoaded()) rootViewController_->view()->removeFromSuperview();
  rootViewController_ = std::move(controller);
  if (!rootViewController_) return;
  auto view = rootViewController_->view();
  view->setFrame(bounds());
  view->setAutoresizingMask(FlexibleWidth | FlexibleHeight);
  addSubview(view);
}

void Window::makeKeyAndVisible() {
  assertOnMainQueue();
  setHidden(false);
  if (auto scene = scene_.lock()) scene->setKeyWindow(std::static_pointer_cast<Window>(shared_from_this()));
}

bool Window::isKeyWindow() const {
  auto scene = scene_.lock();
  return scene && scene->keyWindow().get() == this;
}

std::shared_ptr<Window> Window::window() const {
  return std::const_pointer_cast<Window>(std::static_pointer_cast<const Window>(shared_from_this()));
}

}  // namespace platform
