#pragma once

// The photo picker: a view controller that, once presented, lets the user
// choose items through the picker backend and tells its delegate once with
// the results (empty when the user cancelled). When the user closes the
// chooser without an answer, the picker's sheet is dismissed by hand, which
// tells the sheet's delegate instead. The picker does not dismiss itself:
// its delegate does.
//
// The picker holds its delegate weakly. Presented as a page or form sheet,
// it has a sheet presentation controller; otherwise none.
//
// Thread rules: main thread only.

#include <memory>
#include <string>
#include <vector>

#include "platform/photos/ItemProvider.h"
#include "platform/photos/PickerBackend.h"
#include "platform/photos/PickerConfiguration.h"
#include "platform/photos/SheetPresentationController.h"
#include "platform/ui/ViewController.h"

namespace platform {

class PickerViewController;

struct PickerResult {
  std::shared_ptr<ItemProvider> itemProvider;
};

class PickerViewControllerDelegate {
 public:
  virtual ~PickerViewControllerDelegate() = default;
  virtual void pickerDidFinishPicking(PickerViewController& picker, const std::vector<PickerResult>& results) = 0;
};

class PickerViewController final : public ViewController {
 public:
  // backend: none for the process's shared backend.
  static std::shared_ptr<PickerViewController> make(PickerConfiguration configuration,
                                                    std::shared_ptr<PickerBackend> backend = nullptr);

  const PickerConfiguration& configuration() const { return configuration_; }

  std::shared_ptr<PickerViewControllerDelegate> delegate() const { return delegate_.lock(); }
  void setDelegate(std::weak_ptr<PickerViewControllerDelegate> delegate) { delegate_ = std::move(delegate); }

  // None unless the modal presentation style is a page or form sheet.
  std::shared_ptr<SheetPresentationController> sheetPresentationController();

  // Use make(); public for make_shared only.
  struct Token {};
  PickerViewController(Token, PickerConfiguration configuration, std::shared_ptr<PickerBackend> backend);

 protected:
  void viewDidAppear(bool animated) override;

 private:
  void finish(PickerOutcome outcome);
  // The desktop's name for the window the picker shows over; empty without one.
  std::string parentWindow();

  PickerConfiguration configuration_;
  std::shared_ptr<PickerBackend> backend_;
  std::weak_ptr<PickerViewControllerDelegate> delegate_;
  std::shared_ptr<SheetPresentationController> sheet_;
  bool asked_ = false;
};

}  // namespace platform
