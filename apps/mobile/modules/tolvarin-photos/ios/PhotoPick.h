#pragma once

// The delegate of one showing of the photo picker: it turns the picker's
// answer and the sheet's dismissal by hand into one run of its finish action
// (with the picked item, or none). The first callback takes the action out
// and runs it; later callbacks find nothing to run.
//
// The picker and its sheet hold this object weakly; the photos module's
// `showing` field is its one owner.
//
// Thread rules: main thread only.

#include <functional>
#include <memory>

#include "platform/foundation/Object.h"
#include "platform/photos/ItemProvider.h"
#include "platform/photos/PickerViewController.h"
#include "platform/photos/SheetPresentationController.h"

class PhotoPick final : public platform::Object,
                        public platform::PickerViewControllerDelegate,
                        public platform::SheetPresentationControllerDelegate {
 public:
  using Finish = std::function<void(std::shared_ptr<platform::ItemProvider> item)>;

  explicit PhotoPick(Finish finish) : finish(std::move(finish)) {}
  PhotoPick() = delete;

  // The first result's item (none when the user cancelled); the picker is
  // asked to dismiss itself before the finish action runs.
  void pickerDidFinishPicking(platform::PickerViewController& picker,
                              const std::vector<platform::PickerResult>& results) override;
  // The user dismissed the sheet: the finish action runs with no item.
  void presentationControllerDidDismiss() override;

  // Takes the finish action out, leaving none (an empty function when it
  // has run already).
  Finish takeFinish();

 private:
  Finish finish;
};
