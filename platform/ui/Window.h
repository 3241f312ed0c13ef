#pragma once

// A window: the root of a view tree, shown in a window scene and sized to
// fill it. A window is listed by its scene while something else holds it
// (the scene holds its windows weakly). The root view controller's view
// fills the window and follows its size.
//
// Thread rules: main thread only.

#include <memory>

#include "platform/ui/View.h"

namespace platform {

class ViewController;
class WindowScene;

class Window : public View {
 public:
  // A window in scene (none: a window in no scene), framed to the scene's size.
  static std::shared_ptr<Window> make(const std::shared_ptr<WindowScene>& scene);

  std::shared_ptr<WindowScene> windowScene() const { return scene_.lock(); }

  std::shared_ptr<ViewController> rootViewController() const { return rootViewController_; }
  // Puts controller's view into the window, filling it; replaces the former
  // root controller's view.
  void setRootViewController(std::shared_ptr<ViewController> controller);

  // Shows the window and makes it the key window of its scene.
  void makeKeyAndVisible();
  bool isKeyWindow() const;

  std::shared_ptr<Window> window() const override;

  // Use make(); public for make_shared only.
  struct Token {};
  Window(Token, Rect frame) : View(frame) {}

 private:
  std::weak_ptr<WindowScene> scene_;
  std::shared_ptr<ViewController> rootViewController_;
};

}  // namespace platform
