/*
 * Keeps a view tree's geometry and links: setFrame resizes subviews by their autoresizing masks
 * through spread(), adding and removing keep the strong child list and the weak parent link in
 * step, and each visible change climbs to the window and asks its scene to redraw.
 */
#include "platform/ui/View.h"

#include <algorithm>

#include "platform/dispatch/MainQueue.h"
#include "platform/ui/Window.h"
#include "platform/ui/WindowScene.h"

namespace platform {

namespace {
// Spreads delta over the flexible parts of one axis (margin before, length,
// margin after) in proportion to their sizes, or evenly when all are zero.
void spread(double delta, bool flexBefore, bool flexLength, bool flexAfter, double before, double& origin,
            double& length, double after) {
  // Example: the width grows by 30 with flexible width 100 and flexible right margin 50: total is
  // 150, so the width gets 20 and the margin the other 10.
  double total = (flexBefore ? before : 0) + (flexLength ? length : 0) + (flexAfter ? after : 0);
  int count = int(flexBefore) + int(flexLength) + int(flexAfter);
  if (count == 0) return;
  auto share = [&](bool flex, double part) {
    if (!flex) return 0.0;
    return total > 0 ? delta * part / total : delta / count;
  };
  double beforeShare = share(flexBefore, before);
  double lengthShare = share(flexLength, length);
  origin += beforeShare;
  // The margin after needs no update, since it is whatever origin and length leave; a shrink
  // clamps the length at 0.
  length = std::max(0.0, length + lengthShare);
}
}  // namespace

View::View(Rect frame) : frame_(frame) {}

View::~View() = default;

void View::setFrame(Rect frame) {
  assertOnMainQueue();
  Size oldSize = frame_.size;
  frame_ = frame;
  // Only a size change moves subviews; a plain move keeps their frames, which are relative to this
  // view.
  if (!(oldSize == frame.size)) resizeSubviews(oldSize);
  setNeedsDisplay();
}

void View::resizeSubviews(Size oldSize) {
  Size newSize = frame_.size;
  for (const auto& view : subviews_) {
    unsigned mask = view->autoresizingMask_;
    if (mask == 0) continue;
    Rect f = view->frame_;
    spread(newSize.width - oldSize.width, mask & FlexibleLeftMargin, mask & FlexibleWidth, mask & FlexibleRightMargin,
           f.origin.x, f.origin.x, f.size.width, oldSize.width - f.origin.x - f.size.width);
    spread(newSize.height - oldSize.height, mask & FlexibleTopMargin, mask & FlexibleHeight,
           mask & FlexibleBottomMargin, f.origin.y, f.origin.y, f.size.height,
           oldSize.height - f.origin.y - f.size.height);
    view->setFrame(f);
  }
}

void View::addSubview(const std::shared_ptr<View>& view) {
  assertOnMainQueue();
  if (!view) return;
  // Walking up from this view refuses a cycle: view may be neither this view nor any of its
  // ancestors.
  for (auto ancestor = shared_from_this(); ancestor; ancestor = ancestor->superview()) {
    if (ancestor == view) return;
  }
  // A copy, because view may refer to the entry in the old parent's list that removeFromSuperview
  // erases.
  auto keep = view;
  view->removeFromSuperview();
  subviews_.push_back(view);
  view->superview_ = weak_from_this();
  setNeedsDisplay();
}

void View::removeFromSuperview() {
  assertOnMainQueue();
  auto parent = superview_.lock();
  if (!parent) return;
  parent->setNeedsDisplay();
  auto& list = parent->subviews_;
  // self keeps the view alive across the erase, which may drop its last strong reference.
  auto self = shared_from_this();
  superview_.reset();
  list.erase(std::remove(list.begin(), list.end(), self), list.end());
}

void View::setBackgroundColor(std::optional<Color> color) {
  assertOnMainQueue();
  backgroundColor_ = color;
  setNeedsDisplay();
}

void View::setHidden(bool hidden) {
  assertOnMainQueue();
  hidden_ = hidden;
  setNeedsDisplay();
}

std::shared_ptr<Window> View::window() const {
  auto parent = superview_.lock();
  return parent ? parent->window() : nullptr;
}

Rect View::frameInWindow() const {
  Rect r = frame_;
  // A window's frame in its own coordinates is its bounds; other views add each superview's
  // origin, stopping before the window.
  if (dynamic_cast<const Window*>(this)) return Rect{{0, 0}, frame_.size};
  for (auto parent = superview_.lock(); parent && !dynamic_cast<const Window*>(parent.get());
       parent = parent->superview_.lock()) {
    r.origin.x += parent->frame_.origin.x;
    r.origin.y += parent->frame_.origin.y;
  }
  return r;
}

void View::setNeedsDisplay() const {
  if (auto w = window()) {
    if (auto scene = w->windowScene()) scene->setNeedsDisplay();
  }
}

}  // namespace platform
