/*
 * Gives each connected window scene an SDL window with a software renderer, keyed by SDL window ID
 * and holding the scene weakly. It turns SDL events into lifecycle moves on the Application. The
 * waiter made in make() passes each batch of events to the main queue, where handle maps focus,
 * minimise, restore, resize, expose and close to Application calls, and a quit event to terminate.
 * Drawing is coalesced to one queued frame per window.
 */
#include "platform/ui/SdlBackend.h"

#include <SDL_syswm.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/dispatch/MainQueue.h"
#include "platform/ui/Application.h"
#include "platform/ui/Window.h"

namespace platform {

namespace {
// NaN, infinity and anything below 1 give 1, and anything above a million gives a million; e.g.
// 640.4 gives 640.
int points(double v) {
  if (!std::isfinite(v) || v < 1) return 1;
  return v > 1e6 ? 1000000 : static_cast<int>(std::lround(v));
}

uint8_t channel(double component) { return static_cast<uint8_t>(std::lround(component * 255.0)); }

// Frames are relative to the parent, so each level adds its own origin, and parents paint under
// their subviews. A hidden view skips its whole subtree, while a clear or absent background still
// lets subviews draw.
void drawTree(SDL_Renderer* renderer, const View& view, Point origin) {
  if (view.isHidden()) return;
  Rect frame = view.frame();
  Point at{origin.x + frame.origin.x, origin.y + frame.origin.y};
  if (auto color = view.backgroundColor(); color && color->alpha() > 0) {
    SDL_SetRenderDrawColor(renderer, channel(color->red()), channel(color->green()), channel(color->blue()),
                           channel(color->alpha()));
    SDL_Rect rect{static_cast<int>(std::lround(at.x)), static_cast<int>(std::lround(at.y)),
                  static_cast<int>(std::lround(frame.size.width)), static_cast<int>(std::lround(frame.size.height))};
    SDL_RenderFillRect(renderer, &rect);
  }
  for (const auto& subview : view.subviews()) drawTree(renderer, *subview, at);
}
}  // namespace

std::shared_ptr<SdlBackend> SdlBackend::make() {
  // Termination signals are the application's to handle, not SDL's.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  // The window surface of the software renderer stays in plain memory.
  SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  // Failure here means no backend; the destructor quits this subsystem again.
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return nullptr;
  // When the display does not answer, SDL falls back to drawing offscreen;
  // windows nobody can see are only wanted when asked for by name.
  const char* driver = SDL_GetCurrentVideoDriver();
  const char* asked = std::getenv("SDL_VIDEODRIVER");
  const bool invisible = driver && (std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0);
  // An offscreen or dummy driver is kept only when SDL_VIDEODRIVER names it exactly; otherwise
  // video is shut down and none is returned.
  if (invisible && !(asked && std::strcmp(asked, driver) == 0)) {
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    return nullptr;
  }
  // SDL_RegisterEvents answers (uint32_t)-1 when no user event types are left.
  uint32_t wakeType = SDL_RegisterEvents(1);
  if (wakeType == static_cast<uint32_t>(-1)) {
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    return nullptr;
  }
  auto backend = std::make_shared<SdlBackend>(Token{});
  std::weak_ptr<SdlBackend> weakThis = backend;
  // The backend is captured weakly, so batches arriving after it is destroyed are dropped rather
  // than keeping it alive.
  backend->waiter_ = std::make_shared<SdlRunLoopWaiter>(wakeType, [weakThis](std::vector<SDL_Event> events) {
    MainQueue::main().async([weakThis, events = std::move(events)] {
      if (auto backend = weakThis.lock()) backend->handle(events);
    });
  });
  return backend;
}

SdlBackend::~SdlBackend() {
  for (auto& [id, native] : windows_) {
    if (native.renderer) SDL_DestroyRenderer(native.renderer);
    if (native.window) SDL_DestroyWindow(native.window);
  }
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

void SdlBackend::sceneConnected(const std::shared_ptr<WindowScene>& scene) {
  assertOnMainQueue();
  Size size = scene->size();
  // Opens centred at the scene's size; if SDL cannot create it, the scene has no native window and
  // later lookups for it find nothing.
  SDL_Window* window = SDL_CreateWindow("", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, points(size.width),
                                        points(size.height), SDL_WINDOW_RESIZABLE | SDL_WINDOW_SHOWN);
  if (!window) return;
  // Filled rectangles need no GPU: the software renderer keeps GL drivers
  // (and what they leave behind) out of the process.
  SDL_Renderer* renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE);
  // Blending lets backgrounds with alpha below 1 mix with what is under them.
  if (renderer) SDL_SetRenderDrawBlendMode(renderer, SDL_BLENDMODE_BLEND);
  // Keyed by window ID because SDL window events carry only that ID.
  auto& native = windows_[SDL_GetWindowID(window)];
  native.window = window;
  native.renderer = renderer;
  native.scene = scene;
  applyChrome(native, *scene);
  sceneNeedsDisplay(*scene);
}

void SdlBackend::sceneDisconnected(WindowScene& scene) {
  assertOnMainQueue();
  // Scans by scene identity and destroys only the first match.
  for (auto it = windows_.begin(); it != windows_.end(); ++it) {
    auto owner = it->second.scene.lock();
    if (owner.get() != &scene) continue;
    if (it->second.renderer) SDL_DestroyRenderer(it->second.renderer);
    SDL_DestroyWindow(it->second.window);
    windows_.erase(it);
    return;
  }
}

SdlBackend::NativeWindow* SdlBackend::find(const WindowScene& scene) {
  for (auto& [id, native] : windows_) {
    if (native.scene.lock().get() == &scene) return &native;
  }
  return nullptr;
}

const SdlBackend::NativeWindow* SdlBackend::find(const WindowScene& scene) const {
  for (const auto& [id, native] : windows_) {
    if (native.scene.lock().get() == &scene) return &native;
  }
  return nullptr;
}

std::string SdlBackend::windowIdentifier(const WindowScene& scene) const {
  assertOnMainQueue();
  const NativeWindow* native = find(scene);
  if (!native || !native->window) return {};
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  // SDL_GetWindowWMInfo needs the compiled SDL version filled in first; on failure the identifier
  // is empty.
  if (!SDL_GetWindowWMInfo(native->window, &info)) return {};
#if defined(SDL_VIDEO_DRIVER_X11)
  if (info.subsystem == SDL_SYSWM_X11) {
    char text[32];
    // Only X11 windows get an identifier, e.g. handle 0x3a00007 gives x11:3a00007; other
    // subsystems give an empty string.
    std::snprintf(text, sizeof text, "x11:%lx", static_cast<unsigned long>(info.info.x11.window));
    return text;
  }
#endif
  return {};
}

void SdlBackend::sceneChromeChanged(WindowScene& scene) {
  assertOnMainQueue();
  if (auto native = find(scene)) applyChrome(*native, scene);
}

void SdlBackend::applyChrome(NativeWindow& native, WindowScene& scene) {
  // An empty title falls back to the program's short invocation name, and a titlebar whose title
  // visibility is hidden clears it.
  std::string title = scene.title().empty() ? std::string(program_invocation_short_name) : scene.title();
  if (auto titlebar = scene.titlebar(); titlebar && titlebar->titleVisibility() == TitleVisibility::Hidden) {
    title.clear();
  }
  SDL_SetWindowTitle(native.window, title.c_str());
  if (auto restrictions = scene.sizeRestrictions()) {
    Size minimum = restrictions->minimumSize();
    Size maximum = restrictions->maximumSize();
    // Zero means no limit: a minimum is set when either side is positive, with points raising the
    // zero side to 1, but a maximum needs both sides positive.
    if (minimum.width > 0 || minimum.height > 0) {
      SDL_SetWindowMinimumSize(native.window, points(minimum.width), points(minimum.height));
    }
    if (maximum.width > 0 && maximum.height > 0) {
      SDL_SetWindowMaximumSize(native.window, points(maximum.width), points(maximum.height));
    }
  }
}

void SdlBackend::sceneNeedsDisplay(WindowScene& scene) {
  auto native = find(scene);
  // While a draw is queued for this window, further requests add nothing.
  if (!native || native->drawPending) return;
  native->drawPending = true;
  uint32_t id = SDL_GetWindowID(native->window);
  std::weak_ptr<SdlBackend> weakThis = weak_from_this();
  MainQueue::main().async([weakThis, id] {
    auto backend = weakThis.lock();
    if (!backend) return;
    // The window is found again by ID, since it may have been destroyed before this block runs.
    auto it = backend->windows_.find(id);
    if (it == backend->windows_.end()) return;
    // Cleared before drawing, so a request made during the draw queues another frame.
    it->second.drawPending = false;
    backend->draw(it->second);
  });
}

void SdlBackend::draw(NativeWindow& native) {
  auto scene = native.scene.lock();
  if (!scene || !native.renderer) return;
  // Each frame starts from opaque black, and each of the scene's windows is drawn from the origin.
  SDL_SetRenderDrawColor(native.renderer, 0, 0, 0, 255);
  SDL_RenderClear(native.renderer);
  for (const auto& window : scene->windows()) drawTree(native.renderer, *window, Point{});
  SDL_RenderPresent(native.renderer);
}

void SdlBackend::handle(const std::vector<SDL_Event>& events) {
  assertOnMainQueue();
  for (const auto& event : events) {
    if (event.type == SDL_WINDOWEVENT) {
      handleWindowEvent(event.window);
    } else if (event.type == SDL_QUIT) {
      if (auto application = application_.lock()) application->terminate();
    }
  }
}

void SdlBackend::handleWindowEvent(const SDL_WindowEvent& event) {
  auto application = application_.lock();
  auto it = windows_.find(event.windowID);
  // Events for untracked windows, or arriving after the application or scene has gone, are
  // ignored.
  if (!application || it == windows_.end()) return;
  auto scene = it->second.scene.lock();
  if (!scene) return;
  switch (event.event) {
    case SDL_WINDOWEVENT_FOCUS_GAINED:
      application->activate(scene);
      break;
    case SDL_WINDOWEVENT_FOCUS_LOST:
      application->deactivate(scene);
      break;
    case SDL_WINDOWEVENT_MINIMIZED:
      application->enterBackground(scene);
      break;
    case SDL_WINDOWEVENT_RESTORED:
      application->enterForeground(scene);
      break;
    case SDL_WINDOWEVENT_SIZE_CHANGED:
      scene->setSize(Size{double(event.data1), double(event.data2)});
      break;
    case SDL_WINDOWEVENT_EXPOSED:
      sceneNeedsDisplay(*scene);
      break;
    case SDL_WINDOWEVENT_CLOSE:
      // Closing the window of the last connected scene also terminates the application.
      application->disconnect(scene);
      if (application->connectedScenes().empty()) application->terminate();
      break;
    default:
      break;
  }
}

}  // namespace platform
