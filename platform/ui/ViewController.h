#pragma once

// A view controller: owns one view (made on first use) and may present one
// other controller above itself. A presented controller's view is laid over
// the presenting controller's window, filling it, until it is dismissed.
//
// A presentation is refused, with nothing changed and the completion never
// run, when this controller's view is in no window, when it already
// presents a controller, or when the controller is already presented or is
// this one. A caller tells a refused request by presentingViewController()
// staying empty.
//
// Thread rules: main thread only. Completions run later on the main queue.

#include <functional>
#include <memory>

#include "platform/foundation/Object.h"

namespace platform {

class View;
class Window;

enum class ModalPresentationStyle { FullScreen = 0, PageSheet = 1, FormSheet = 2, Automatic = -2 };

class ViewController : public Object, public std::enable_shared_from_this<ViewController> {
 public:
  ViewController();
  ~ViewController() override;

  // The controller's view, made on first use (a plain view).
  std::shared_ptr<View> view();
  void setView(std::shared_ptr<View> view);
  bool isViewLoaded() const { return view_ != nullptr; }

  ModalPresentationStyle modalPresentationStyle() const { return style_; }
  void setModalPresentationStyle(ModalPresentationStyle style) { style_ = style; }

  std::shared_ptr<ViewController> presentedViewController() const { return presented_; }
  std::shared_ptr<ViewController> presentingViewController() const { return presenting_.lock(); }

  void presentViewController(const std::shared_ptr<ViewController>& controller, bool animated,
                             std::function<void()> completion = {});
  // On a presenting controller, dismisses what it presents; on a presented
  // one, asks its presenter to dismiss it. Nothing to dismiss: nothing
  // happens and the completion is not run.
  void dismissViewControllerAnimated(bool animated, std::function<void()> completion = {});

 protected:
  // Told on the main queue after a presentation that was not refused, once
  // the controller's view is on screen (and only while it is still
  // presented). A subclass starts its work here.
  virtual void viewDidAppear(bool animated) {}

 private:
  std::shared_ptr<View> view_;
  std::shared_ptr<ViewController> presented_;
  std::weak_ptr<ViewController> presenting_;
  ModalPresentationStyle style_ = ModalPresentationStyle::Automatic;
};

}  // namespace platform
