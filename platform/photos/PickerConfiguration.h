#pragma once

// What a photo picker offers: which items (a filter), how many the user may
// pick (0: any number), and in which representation picked assets come.
// A plain value; any thread.

namespace platform {

enum class PickerFilter { any, images };

enum class PickerAssetRepresentationMode { automatic = 0, current = 1, compatible = 2 };

struct PickerConfiguration {
  PickerFilter filter = PickerFilter::any;
  int selectionLimit = 1;
  PickerAssetRepresentationMode preferredAssetRepresentationMode = PickerAssetRepresentationMode::automatic;
};

}  // namespace platform
