#pragma once

// A rectangle in a view tree: a frame in its superview's coordinates, bounds
// in its own (origin 0,0), ordered subviews (back-most first), an optional
// background colour and an autoresizing mask that says how it follows a
// change of its superview's size. A change that shows asks the window
// holding the view to be drawn again.
//
// Thread rules: main thread only. Views are always owned by shared_ptr
// (a superview holds its subviews strongly and is held weakly by them).

#include <memory>
#include <optional>
#include <vector>

#include "platform/foundation/Object.h"
#include "platform/ui/Color.h"
#include "platform/ui/Geometry.h"

namespace platform {

class Window;

class View : public Object, public std::enable_shared_from_this<View> {
 public:
  // Autoresizing mask bits.
  enum : unsigned {
    FlexibleLeftMargin = 1,
    FlexibleWidth = 2,
    FlexibleRightMargin = 4,
    FlexibleTopMargin = 8,
    FlexibleHeight = 16,
    FlexibleBottomMargin = 32,
  };

  explicit View(Rect frame = {});
  ~View() override;

  Rect frame() const { return frame_; }
  // Moves and sizes the view; a new size resizes the subviews by their masks.
  void setFrame(Rect frame);
  Rect bounds() const { return Rect{{0, 0}, frame_.size}; }

  // A copy, so that callers may change the tree while walking it.
  std::vector<std::shared_ptr<View>> subviews() const { return subviews_; }
  std::shared_ptr<View> superview() const { return superview_.lock(); }
  // Adds view as the front-most subview, taking it from its old superview.
  // Adding a view to itself or to one of its own subviews is refused.
  void addSubview(const std::shared_ptr<View>& view);
  void removeFromSuperview();

  unsigned autoresizingMask() const { return autoresizingMask_; }
  void setAutoresizingMask(unsigned mask) { autoresizingMask_ = mask; }

  std::optional<Color> backgroundColor() const { return backgroundColor_; }
  void setBackgroundColor(std::optional<Color> color);

  bool isHidden() const { return hidden_; }
  void setHidden(bool hidden);

  // The window whose tree holds this view (the view itself for a window).
  virtual std::shared_ptr<Window> window() const;
  // The view's frame in its window's coordinates.
  Rect frameInWindow() const;

 protected:
  // Asks the window holding the view, if any, to draw again.
  void setNeedsDisplay() const;

 private:
  void resizeSubviews(Size oldSize);

  Rect frame_;
  std::vector<std::shared_ptr<View>> subviews_;
  std::weak_ptr<View> superview_;
  unsigned autoresizingMask_ = 0;
  std::optional<Color> backgroundColor_;
  bool hidden_ = false;
};

}  // namespace platform
