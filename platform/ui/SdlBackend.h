#pragma once

// Native windows with SDL2: one resizable window per window scene, its view
// tree drawn as filled rectangles of the views' background colours. The
// title shows the scene's title, or nothing while the title bar hides it;
// the size restrictions become the window's minimum and maximum size
// (applied after the renderer exists, since making a renderer may recreate
// the X11 window and drop them). Focus, minimise, restore, resize and close
// become lifecycle moves of the scene's Application; closing the last window,
// or a quit request, terminates the application.
//
// Thread rules: make() and every method on the main thread (SDL video calls
// stay there); the waiter's wake() from any thread.

#include <SDL.h>

#include <map>
#include <memory>

#include "platform/ui/SdlRunLoopWaiter.h"
#include "platform/ui/WindowBackend.h"

namespace platform {

class SdlBackend final : public WindowBackend, public std::enable_shared_from_this<SdlBackend> {
 public:
  // None when SDL video does not start (no display, for instance), or only
  // on a driver that draws offscreen that SDL_VIDEODRIVER did not name.
  static std::shared_ptr<SdlBackend> make();
  ~SdlBackend() override;

  WindowSceneTraits sceneTraits() const override { return {}; }
  void attach(std::weak_ptr<Application> application) override { application_ = std::move(application); }
  void sceneConnected(const std::shared_ptr<WindowScene>& scene) override;
  void sceneDisconnected(WindowScene& scene) override;
  void sceneChromeChanged(WindowScene& scene) override;
  void sceneNeedsDisplay(WindowScene& scene) override;
  std::shared_ptr<RunLoopWaiter> waiter() override { return waiter_; }
  // "x11:<id>" on X11 (SDL_GetWindowWMInfo); empty on other video drivers.
  std::string windowIdentifier(const WindowScene& scene) const override;

  // Use make(); public for make_shared only.
  struct Token {};
  explicit SdlBackend(Token) {}

 private:
  struct NativeWindow {
    SDL_Window* window = nullptr;
    SDL_Renderer* renderer = nullptr;
    std::weak_ptr<WindowScene> scene;
    bool drawPending = false;
  };

  void handle(const std::vector<SDL_Event>& events);
  void handleWindowEvent(const SDL_WindowEvent& event);
  NativeWindow* find(const WindowScene& scene);
  const NativeWindow* find(const WindowScene& scene) const;
  void draw(NativeWindow& native);
  void applyChrome(NativeWindow& native, WindowScene& scene);

  std::weak_ptr<Application> application_;
  std::shared_ptr<SdlRunLoopWaiter> waiter_;
  std::map<uint32_t, NativeWindow> windows_;  // by SDL window id
};

}  // namespace platform
