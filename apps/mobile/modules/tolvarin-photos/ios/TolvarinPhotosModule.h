#pragma once

// "TolvarinPhotos": the user picks one image in a sheet, and the script then
// reads it once as a compressed JPEG in Base64 text.
//
// - "choose"(height) shows the photo picker from the current view controller
//   in a page sheet (a custom detent "tolvarin.photos" of that height when it
//   is at least 240 points, else the medium detent; the large detent too)
//   and resolves true when the user picked an image, false when the call is
//   refused (a picker is already showing, or there is nothing to present
//   from) or the user cancelled or dismissed the sheet. A picker that is
//   shown drops any image picked before and not read.
// - "read" resolves the picked image as Base64 JPEG text (upright, at most
//   2048 pixels on its longer side, transparency on white, quality 0.85), or
//   "" when nothing is picked or the conversion fails. An image is read at
//   most once.
//
// Neither function rejects.
//
// Thread rules: both functions and the picker callbacks run on the main
// thread, which alone touches `showing` and `chosen`. The conversion runs on
// the item provider's loading queue and touches only its promise and the
// stop flag, which the module sets when it is destroyed.

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "PhotoPick.h"
#include "host/modules/ModuleBase.h"
#include "platform/foundation/URL.h"
#include "platform/image/PictureReader.h"
#include "platform/photos/ItemProvider.h"

class TolvarinPhotosModule final : public host::ModuleBase {
 public:
  using host::ModuleBase::ModuleBase;

  host::ModuleDefinition definition() override;

  static constexpr double kSmallestDetentHeight = 240.0;
  static constexpr const char* kDetentIdentifier = "tolvarin.photos";
  static constexpr int kSelectionLimit = 1;
  static constexpr int kLargestThumbnailSide = 2048;
  static constexpr double kRendererScale = 1.0;
  static constexpr double kJPEGQuality = 0.85;

  ~TolvarinPhotosModule() override;

  // The Base64 JPEG text of the image file at url, or none when any step
  // fails or stop is set (from any thread) before it is done.
  static std::optional<std::string> small(const platform::URL& url, platform::PictureStop stop = nullptr);

 private:
  void choose(double height, host::Promise promise);
  void read(host::Promise promise);

  std::shared_ptr<PhotoPick> showing;
  std::shared_ptr<platform::ItemProvider> chosen;
  // Set when the module goes away (the app is quitting): a conversion still
  // running stops instead of holding the loading queue and the quit.
  std::shared_ptr<std::atomic<bool>> stopReads = std::make_shared<std::atomic<bool>>(false);
};
