/*
 * Lays an opaque veil over each outermost web view when the application resigns active or enters
 * the background, and removes the veils when it becomes active again or when the script lifts or
 * disarms the cover. create registers three observers that hold only weak pointers to the module,
 * and destroy removes them. The deliveries_ lock and destroyed_ stop a delivery from covering or
 * uncovering once destroy has begun. cover walks the windows of each window scene through lay, and
 * veils keeps every view laid so that uncover can remove them.
 */
#include "TolvarinCoverModule.h"

#include "platform/dispatch/Assert.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/ui/Application.h"
#include "platform/ui/LifecycleNotifications.h"
#include "platform/ui/WebView.h"
#include "platform/ui/Window.h"
#include "platform/ui/WindowScene.h"

using namespace platform;

namespace {

// Width and height follow the web view's size.
constexpr unsigned kVeilAutoresizingMask = View::FlexibleWidth | View::FlexibleHeight;
// Pins the combined mask to 18, so a change in the View flag values fails the build.
static_assert(kVeilAutoresizingMask == 18);

}  // namespace

// Built once on first call from 0–255 components scaled to 0–1, fully opaque.
const Color& TolvarinCoverModule::night() {
  static const Color color(30.0 / 255, 15.0 / 255, 26.0 / 255, 1);
  return color;
}

const Color& TolvarinCoverModule::day() {
  static const Color color(238.0 / 255, 244.0 / 255, 247.0 / 255, 1);
  return color;
}

host::ModuleDefinition TolvarinCoverModule::definition() {
  return host::ModuleDefinition()
      .name("TolvarinCover")
      .onCreate([this] { create(); })
      .onDestroy([this] { destroy(); })
      .asyncFunction(
          "set",
          [this](bool on, bool dark, host::Promise promise) {
            set(on, dark);
            promise.resolve();
          },
          host::RunQueue::main)
      .asyncFunction(
          "lift",
          [this](host::Promise promise) {
            // Leaves `on` as it is, so the next resign or background notification covers again.
            uncover();
            promise.resolve();
          },
          host::RunQueue::main);
}

void TolvarinCoverModule::create() {
  auto& center = NotificationCenter::defaultCenter();
  // Weak, so the observer blocks the notification center keeps do not keep the module alive.
  std::weak_ptr<TolvarinCoverModule> weakThis = std::static_pointer_cast<TolvarinCoverModule>(shared_from_this());
  // No queue: each block runs on the posting (main) thread before the post
  // returns, so the veils are down before the window is drawn inactive.
  auto onCover = [weakThis](const Notification&) {
    auto protectedThis = weakThis.lock();
    if (!protectedThis) return;
    std::lock_guard lock(protectedThis->deliveries_);
    // A block that got the lock after destroy finished does nothing.
    if (!protectedThis->destroyed_) protectedThis->cover();
  };
  auto onUncover = [weakThis](const Notification&) {
    auto protectedThis = weakThis.lock();
    if (!protectedThis) return;
    std::lock_guard lock(protectedThis->deliveries_);
    if (!protectedThis->destroyed_) protectedThis->uncover();
  };
  // Both resign-active and enter-background call cover; the second finds veils already laid and
  // returns at once.
  watches = {
      center.addObserver(ApplicationWillResignActiveNotification, nullptr, nullptr, onCover),
      center.addObserver(ApplicationDidBecomeActiveNotification, nullptr, nullptr, onUncover),
      center.addObserver(ApplicationDidEnterBackgroundNotification, nullptr, nullptr, onCover),
  };
}

void TolvarinCoverModule::destroy() {
  // Waits for a delivery the main thread may be in the middle of.
  std::lock_guard lock(deliveries_);
  destroyed_ = true;
  auto& center = NotificationCenter::defaultCenter();
  for (const auto& token : watches) center.removeObserver(token);
  watches.clear();
}

void TolvarinCoverModule::set(bool newOn, bool newDark) {
  assertOnMainQueue();
  on = newOn;
  dark = newDark;
  // Arming lays nothing now; disarming removes any veils at once.
  if (!on) uncover();
}

void TolvarinCoverModule::cover() {
  assertOnMainQueue();
  if (!on) return;
  if (!veils.empty()) return;  // already covered: no second walk
  auto application = Application::shared();
  if (!application) return;
  for (const auto& scene : application->connectedScenes()) {
    auto windowScene = std::dynamic_pointer_cast<WindowScene>(scene);
    if (!windowScene) continue;
    for (const auto& window : windowScene->windows()) lay(window);
  }
}

// Depth-first walk that stops at the first web view on each branch, so a nested web view never
// gets a veil of its own.
void TolvarinCoverModule::lay(const std::shared_ptr<View>& over) {
  if (!std::dynamic_pointer_cast<WebView>(over)) {
    for (const auto& subview : over->subviews()) lay(subview);
    return;
  }
  // A web view: its own subviews (even nested web views) lie under the veil.
  auto veil = std::make_shared<View>(over->bounds());
  veil->setAutoresizingMask(kVeilAutoresizingMask);
  // The colour is fixed when the veil is laid; a later set does not repaint it.
  veil->setBackgroundColor(dark ? night() : day());
  over->addSubview(veil);
  veils.push_back(std::move(veil));
}

void TolvarinCoverModule::uncover() {
  assertOnMainQueue();
  for (const auto& veil : veils) veil->removeFromSuperview();
  veils.clear();
}
