/*
 * Runs one chooser per picker: the first time the view appears it asks a backend (its own, or the
 * process's shared one) with the configuration, a fixed title and the desktop's name for the
 * window it shows over. The backend's answer comes back through finish(), which turns the picked
 * paths into item providers for the delegate. The callback holds the picker weakly, so a picker
 * already released hears nothing. An outcome that ends without an answer closes the sheet rather
 * than calling the delegate, unless there is no sheet to close.
 */
#include "platform/photos/PickerViewController.h"

#include "platform/dispatch/MainQueue.h"
#include "platform/ui/View.h"
#include "platform/ui/Window.h"
#include "platform/ui/WindowScene.h"

namespace platform {

namespace {
const std::string kChooserTitle = "Choose a Photo";
}  // namespace

std::shared_ptr<PickerViewController> PickerViewController::make(PickerConfiguration configuration,
                                                                 std::shared_ptr<PickerBackend> backend) {
  return std::make_shared<PickerViewController>(Token{}, configuration, std::move(backend));
}

PickerViewController::PickerViewController(Token, PickerConfiguration configuration,
                                           std::shared_ptr<PickerBackend> backend)
    : configuration_(configuration), backend_(std::move(backend)) {}

std::shared_ptr<SheetPresentationController> PickerViewController::sheetPresentationController() {
  assertOnMainQueue();
  auto style = modalPresentationStyle();
  // With any other style there is no sheet; a sheet made earlier stays in sheet_ but is not
  // returned while the style differs.
  if (style != ModalPresentationStyle::PageSheet && style != ModalPresentationStyle::FormSheet) return nullptr;
  // Made once and kept, so detents and a delegate set on it last for the picker's life.
  if (!sheet_) {
    sheet_ =
        std::make_shared<SheetPresentationController>(std::static_pointer_cast<ViewController>(shared_from_this()));
  }
  return sheet_;
}

void PickerViewController::viewDidAppear(bool) {
  assertOnMainQueue();
  // asked_ is set before the backend is called, so a later viewDidAppear never opens a second
  // chooser.
  if (asked_) return;  // one chooser per picker
  asked_ = true;
  auto backend = backend_ ? backend_ : PickerBackend::shared();
  // Weak so the pending answer does not keep the picker alive.
  std::weak_ptr<PickerViewController> weakThis = std::static_pointer_cast<PickerViewController>(shared_from_this());
  backend->pick(configuration_, kChooserTitle, parentWindow(), [weakThis](PickerOutcome outcome) {
    if (auto self = weakThis.lock()) self->finish(std::move(outcome));
  });
}

std::string PickerViewController::parentWindow() {
  // The chooser belongs over the window this picker was presented in.
  std::shared_ptr<Window> window = view()->window();
  // Not yet in a window: the presenter's window is used instead.
  if (!window) {
    if (auto presenting = presentingViewController()) window = presenting->view()->window();
  }
  auto scene = window ? window->windowScene() : nullptr;
  return scene ? scene->windowIdentifier() : std::string();
}

void PickerViewController::finish(PickerOutcome outcome) {
  assertOnMainQueue();
  if (!presentingViewController()) return;  // dismissed meanwhile: nobody waits
  if (outcome.kind == PickerOutcome::Kind::dismissed) {
    // Dismissing the sheet tells the sheet's delegate; the picker's delegate is not called for
    // this outcome.
    if (auto sheet = sheetPresentationController()) {
      sheet->dismissInteractively();
      return;
    }
    outcome.kind = PickerOutcome::Kind::cancelled;  // no sheet to close: the same as a cancel
  }
  std::vector<PickerResult> results;
  if (outcome.kind == PickerOutcome::Kind::picked) {
    // A limit of 0 or below keeps every path; with a limit of 2 and three paths, two results are
    // made.
    size_t limit =
        configuration_.selectionLimit > 0 ? static_cast<size_t>(configuration_.selectionLimit) : outcome.paths.size();
    for (size_t i = 0; i < outcome.paths.size() && i < limit; ++i) {
      std::string type = configuration_.filter == PickerFilter::images ? UTTypeImageIdentifier : "public.data";
      results.push_back({std::make_shared<ItemProvider>(outcome.paths[i], type)});
    }
  }
  // A cancel reaches the delegate with empty results.
  if (auto delegate = delegate_.lock()) delegate->pickerDidFinishPicking(*this, results);
}

}  // namespace platform
