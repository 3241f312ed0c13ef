/*
 * Resolves detents against the presenter's window height and carries out a hand dismissal of the
 * sheet. Medium halves the tallest height and large takes all of it; a window 800 tall with both
 * detents gives 400 and 800. Detents that resolve to none are left out of the list.
 */
#include "platform/photos/SheetPresentationController.h"

#include "platform/dispatch/MainQueue.h"
#include "platform/ui/View.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Window.h"

namespace platform {

SheetDetent SheetDetent::mediumDetent() {
  return SheetDetent(SheetDetentIdentifierMedium,
                     [](const SheetDetentResolutionContext& c) { return c.maximumDetentValue / 2; });
}

SheetDetent SheetDetent::largeDetent() {
  return SheetDetent(SheetDetentIdentifierLarge,
                     [](const SheetDetentResolutionContext& c) { return c.maximumDetentValue; });
}

SheetDetent SheetDetent::customDetent(std::string identifier, Resolver resolver) {
  return SheetDetent(std::move(identifier), std::move(resolver));
}

std::optional<double> SheetDetent::resolvedValue(double maximumDetentValue) const {
  // A custom detent made with an empty resolver resolves to none.
  if (!resolver_) return std::nullopt;
  return resolver_(SheetDetentResolutionContext{maximumDetentValue});
}

double SheetPresentationController::maximumDetentValue() const {
  assertOnMainQueue();
  auto presented = presented_.lock();
  auto presenter = presented ? presented->presentingViewController() : nullptr;
  auto window = presenter && presenter->isViewLoaded() ? presenter->view()->window() : nullptr;
  // 0 when the presented controller is gone or unpresented, or the presenter's view is not loaded
  // or has no window; medium and large then both resolve to 0.
  return window ? window->bounds().size.height : 0;
}

std::vector<double> SheetPresentationController::resolvedDetentValues() const {
  double maximum = maximumDetentValue();
  std::vector<double> values;
  for (const auto& detent : detents_)
    if (auto value = detent.resolvedValue(maximum)) values.push_back(*value);
  return values;
}

void SheetPresentationController::dismissInteractively() {
  assertOnMainQueue();
  auto presented = presented_.lock();
  // Not presented: nothing is dismissed and the delegate is not told.
  if (!presented || !presented->presentingViewController()) return;
  presented->dismissViewControllerAnimated(true);
  // The delegate hears after the dismissal has been asked for.
  if (auto delegate = delegate_.lock()) delegate->presentationControllerDidDismiss();
}

}  // namespace platform
