/*
 * Handles a controller's view, made on first use, and a chain of modal presentations. Presenting
 * links the two controllers (strong downward, weak upward) and lays the presented view over the
 * presenter's window. Dismissing unlinks them and removes that view, first dismissing whatever the
 * dismissed controller itself presents.
 */
#include "platform/ui/ViewController.h"

#include "platform/dispatch/MainQueue.h"
#include "platform/ui/View.h"
#include "platform/ui/Window.h"

namespace platform {

ViewController::ViewController() = default;
ViewController::~ViewController() = default;

std::shared_ptr<View> ViewController::view() {
  assertOnMainQueue();
  if (!view_) view_ = std::make_shared<View>();
  return view_;
}

void ViewController::setView(std::shared_ptr<View> view) {
  assertOnMainQueue();
  view_ = std::move(view);
}

void ViewController::presentViewController(const std::shared_ptr<ViewController>& controller, bool animated,
                                           std::function<void()> completion) {
  assertOnMainQueue();
  if (!controller || controller.get() == this || presented_ || controller->presentingViewController()) return;
  auto window = view_ ? view_->window() : nullptr;
  if (!window) return;
  presented_ = controller;
  controller->presenting_ = weak_from_this();
  auto view = controller->view();
  view->setFrame(window->bounds());
  view->setAutoresizingMask(View::FlexibleWidth | View::FlexibleHeight);
  window->addSubview(view);
  // The lambda keeps controller alive until it runs; a dismissal before then empties
  // presentingViewController, so viewDidAppear is skipped.
  MainQueue::main().async([controller, animated] {
    if (controller->presentingViewController()) controller->viewDidAppear(animated);
  });
  if (completion) MainQueue::main().async(std::move(completion));
}

void ViewController::dismissViewControllerAnimated(bool animated, std::function<void()> completion) {
  assertOnMainQueue();
  if (!presented_) {
    if (auto presenter = presenting_.lock()) presenter->dismissViewControllerAnimated(animated, std::move(completion));
    return;
  }
  // presented_ is empty before the nested dismissal and view removal, so a call made during them
  // finds nothing left to dismiss here.
  auto controller = std::move(presented_);
  presented_.reset();
  // Whatever the dismissed controller presents goes with it.
  if (controller->presented_) controller->dismissViewControllerAnimated(false);
  controller->presenting_.reset();
  if (controller->view_) controller->view_->removeFromSuperview();
  if (completion) MainQueue::main().async(std::move(completion));
}

}  // namespace platform
