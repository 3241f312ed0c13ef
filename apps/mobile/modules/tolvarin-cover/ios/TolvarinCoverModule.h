#pragma once

// "TolvarinCover": hides every web view of the application behind a plain
// opaque veil while the application is inactive or in the background, once
// the script has armed it.
//
// - "set"(on, dark) arms or disarms the cover and picks the colour of veils
//   laid from now on (night when dark, day otherwise); disarming removes
//   every veil at once. Nothing is laid until the next will-resign-active or
//   did-enter-background notification.
// - "lift" removes the veils; the cover stays armed.
// - The application's did-become-active notification removes them too.
//
// Each outermost web view of every window of every connected window scene
// gets one veil as its front-most subview, framed to the web view's bounds
// and following its size. Veils already laid keep their colour.
//
// Thread rules: "set", "lift" and the notification blocks run on the main
// thread (the notifications are posted there and delivered synchronously),
// and they alone touch `on`, `dark` and `veils`. The create and destroy hooks
// alone touch `watches`. The hooks run on the script thread: a notification
// block runs holding `deliveries_` and does nothing once `destroyed_` is set,
// so a delivery already under way when the destroy hook removes the
// observers has finished when the hook returns, and none comes after.

#include <memory>
#include <mutex>
#include <vector>

#include "host/modules/ModuleBase.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/Color.h"
#include "platform/ui/View.h"

class TolvarinCoverModule final : public host::ModuleBase {
 public:
  using host::ModuleBase::ModuleBase;

  host::ModuleDefinition definition() override;

  // The two veil colours, #1E0F1A and #EEF4F7.
  static const platform::Color& night();
  static const platform::Color& day();

  // For tests: the veils currently laid, in the order laid. Main thread.
  const std::vector<std::shared_ptr<platform::View>>& laidVeils() const { return veils; }

 private:
  void create();
  void destroy();
  void set(bool on, bool dark);
  void cover();
  void lay(const std::shared_ptr<platform::View>& over);
  void uncover();

  bool on = false;
  bool dark = true;
  std::vector<platform::NotificationCenter::Token> watches;
  std::vector<std::shared_ptr<platform::View>> veils;
  std::mutex deliveries_;
  bool destroyed_ = false;  // guarded by deliveries_
};
