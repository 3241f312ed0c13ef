/*
 * Both delegate callbacks reach the finish action through takeFinish, which leaves an empty
 * function behind, so whichever callback comes first runs it and any later callback runs nothing.
 */
#include "PhotoPick.h"

#include <utility>

#include "platform/dispatch/MainQueue.h"

void PhotoPick::pickerDidFinishPicking(platform::PickerViewController& picker,
                                       const std::vector<platform::PickerResult>& results) {
  platform::assertOnMainQueue();
  // Only the first result counts; an empty list gives a null item.
  auto item = results.empty() ? nullptr : results.front().itemProvider;
  picker.dismissViewControllerAnimated(true);
  // Runs right after the request; the dismissal need not have ended.
  if (auto action = takeFinish()) action(std::move(item));
}

void PhotoPick::presentationControllerDidDismiss() {
  platform::assertOnMainQueue();
  if (auto action = takeFinish()) action(nullptr);
}

PhotoPick::Finish PhotoPick::takeFinish() { return std::exchange(finish, Finish()); }
