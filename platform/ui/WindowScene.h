#pragma once

// A scene that shows windows in one native window. It may have a title bar
// and size restrictions (a backend without a title bar or without size
// limits makes scenes without them); changes to either, to the title or to
// any view of its windows reach the backend, which shows them.
//
// Thread rules: main thread only.

#include <memory>
#include <vector>

#include "platform/ui/Geometry.h"
#include "platform/ui/Scene.h"
#include "platform/ui/SizeRestrictions.h"
#include "platform/ui/Titlebar.h"

namespace platform {

class Window;
class WindowBackend;

// What a backend's native windows offer.
struct WindowSceneTraits {
  bool hasTitlebar = true;
  bool hasSizeRestrictions = true;
  Size initialSize{1024, 720};
};

class WindowScene : public Scene {
 public:
  static std::shared_ptr<WindowScene> make(std::shared_ptr<SceneSession> session, WindowSceneTraits traits = {},
                                           std::weak_ptr<WindowBackend> backend = {});

  // None when the scene has no title bar.
  std::shared_ptr<Titlebar> titlebar() const { return titlebar_; }
  // None when the scene has no size restrictions.
  std::shared_ptr<SizeRestrictions> sizeRestrictions() const { return sizeRestrictions_; }

  // The windows of the scene that still exist, in the order they were made.
  std::vector<std::shared_ptr<Window>> windows() const;
  std::shared_ptr<Window> keyWindow() const { return keyWindow_.lock(); }

  // Size of the native window; every window of the scene fills it.
  Size size() const { return size_; }
  // The backend reports a new native size here.
  void setSize(Size size);

  // Asks the backend to draw the scene again (coalesced).
  void setNeedsDisplay();

  // The desktop's name for the native window ("x11:<window id in hex>"),
  // for dialogs of other processes to sit over it; empty when it has none.
  std::string windowIdentifier() const;

  // Use make(); public for make_shared only.
  struct Token {};
  WindowScene(Token, std::shared_ptr<SceneSession> session, Size size, std::weak_ptr<WindowBackend> backend);

 protected:
  void titleChanged() override;

 private:
  friend class Window;
  void addWindow(const std::shared_ptr<Window>& window);
  void setKeyWindow(const std::shared_ptr<Window>& window) { keyWindow_ = window; }
  void chromeChanged();

  std::shared_ptr<Titlebar> titlebar_;
  std::shared_ptr<SizeRestrictions> sizeRestrictions_;
  std::vector<std::weak_ptr<Window>> windows_;
  std::weak_ptr<Window> keyWindow_;
  Size size_;
  std::weak_ptr<WindowBackend> backend_;
};

}  // namespace platform
