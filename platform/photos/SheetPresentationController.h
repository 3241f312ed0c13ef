#pragma once

// The sheet a page-sheet controller is presented in: the heights it may
// take (detents), whether it shows a grabber, and a weak delegate told when
// the user dismisses the sheet by hand.
//
// A detent is medium (half the tallest height), large (the tallest height)
// or custom: an identifier and a resolver that the sheet calls with the
// tallest height it can take and that answers a height, or none to leave
// the detent out.
//
// Thread rules: main thread only.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Object.h"

namespace platform {

class ViewController;

struct SheetDetentResolutionContext {
  double maximumDetentValue = 0;
};

class SheetDetent {
 public:
  using Resolver = std::function<std::optional<double>(const SheetDetentResolutionContext&)>;

  static SheetDetent mediumDetent();
  static SheetDetent largeDetent();
  static SheetDetent customDetent(std::string identifier, Resolver resolver);

  const std::string& identifier() const { return identifier_; }
  // The height of the detent in a sheet whose tallest height is maximum.
  std::optional<double> resolvedValue(double maximumDetentValue) const;

 private:
  SheetDetent(std::string identifier, Resolver resolver)
      : identifier_(std::move(identifier)), resolver_(std::move(resolver)) {}
  std::string identifier_;
  Resolver resolver_;
};

inline const std::string SheetDetentIdentifierMedium = "medium";
inline const std::string SheetDetentIdentifierLarge = "large";

class SheetPresentationControllerDelegate {
 public:
  virtual ~SheetPresentationControllerDelegate() = default;
  // The user dismissed the sheet (the controller is no longer presented).
  virtual void presentationControllerDidDismiss() {}
};

class SheetPresentationController : public Object {
 public:
  explicit SheetPresentationController(std::weak_ptr<ViewController> presented) : presented_(std::move(presented)) {}

  // The default is the large detent alone.
  const std::vector<SheetDetent>& detents() const { return detents_; }
  void setDetents(std::vector<SheetDetent> detents) { detents_ = std::move(detents); }

  bool prefersGrabberVisible() const { return prefersGrabberVisible_; }
  void setPrefersGrabberVisible(bool visible) { prefersGrabberVisible_ = visible; }

  std::shared_ptr<SheetPresentationControllerDelegate> delegate() const { return delegate_.lock(); }
  void setDelegate(std::weak_ptr<SheetPresentationControllerDelegate> delegate) { delegate_ = std::move(delegate); }

  // The tallest height the sheet can take: its presenter's window height.
  double maximumDetentValue() const;
  // The heights the sheet offers, in detent order (detents that resolve to
  // none are left out).
  std::vector<double> resolvedDetentValues() const;

  // What the user's dismissal of the sheet does (a swipe, the window's
  // escape): the presented controller is dismissed and the delegate told.
  // Nothing happens while the controller is not presented.
  void dismissInteractively();

 private:
  std::weak_ptr<ViewController> presented_;
  std::vector<SheetDetent> detents_ = {SheetDetent::largeDetent()};
  bool prefersGrabberVisible_ = false;
  std::weak_ptr<SheetPresentationControllerDelegate> delegate_;
};

}  // namespace platform
