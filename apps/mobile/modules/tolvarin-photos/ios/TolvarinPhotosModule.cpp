/*
 * Shows the photo picker in a page sheet and keeps its PhotoPick delegate in `showing` until the
 * finish action runs; that action stores the picked item in `chosen` and resolves the choose
 * promise. read moves `chosen` out, loads the file representation on the provider's queue and
 * passes it to small. small builds an oriented thumbnail, draws it onto an opaque white canvas,
 * encodes the result as JPEG and then as Base64. The stopReads flag is shared with every running
 * conversion, so destroying the module can cut them short.
 */
#include "TolvarinPhotosModule.h"

#include <algorithm>

#include "platform/dispatch/MainQueue.h"
#include "platform/foundation/Base64.h"
#include "platform/image/GraphicsImageRenderer.h"
#include "platform/image/ImageSource.h"
#include "platform/photos/PickerViewController.h"
#include "platform/photos/SheetPresentationController.h"
#include "platform/ui/ViewController.h"

using namespace platform;

host::ModuleDefinition TolvarinPhotosModule::definition() {
  return host::ModuleDefinition()
      .name("TolvarinPhotos")
      .asyncFunction(
          "choose", [this](double height, host::Promise promise) { choose(height, std::move(promise)); },
          host::RunQueue::main)
      .asyncFunction(
          "read", [this](host::Promise promise) { read(std::move(promise)); }, host::RunQueue::main);
}

// Conversions hold their own copy of the flag's shared pointer, so setting it reaches them after
// the module is gone.
TolvarinPhotosModule::~TolvarinPhotosModule() { stopReads->store(true); }

void TolvarinPhotosModule::choose(double height, host::Promise promise) {
  assertOnMainQueue();
  // `showing` is set from presentation until the finish action runs, so a second choose resolves
  // false at once.
  if (showing) {
    promise.resolve(false);
    return;
  }
  auto context = appContext();
  auto presenter = context ? context->currentViewController() : nullptr;
  if (!presenter) {
    promise.resolve(false);
    return;
  }
  // Drops an image picked earlier and not yet read.
  chosen.reset();

  PickerConfiguration configuration;
  configuration.filter = PickerFilter::images;
  configuration.selectionLimit = kSelectionLimit;
  configuration.preferredAssetRepresentationMode = PickerAssetRepresentationMode::current;
  auto picker = PickerViewController::make(configuration);

  std::weak_ptr<TolvarinPhotosModule> weakThis = std::static_pointer_cast<TolvarinPhotosModule>(shared_from_this());
  // Captures the module weakly; the promise still resolves when the module is gone, with true only
  // if an item came back.
  auto pick = std::make_shared<PhotoPick>([weakThis, promise](std::shared_ptr<ItemProvider> item) {
    if (auto self = weakThis.lock()) {
      self->showing.reset();
      self->chosen = item;
    }
    promise.resolve(item != nullptr);
  });
  showing = pick;
  picker->setDelegate(pick);
  picker->setModalPresentationStyle(ModalPresentationStyle::PageSheet);

  if (auto sheet = picker->sheetPresentationController()) {
    std::vector<SheetDetent> detents = {SheetDetent::mediumDetent(), SheetDetent::largeDetent()};
    // A NaN height fails this test as well.
    if (height >= kSmallestDetentHeight) {
      detents[0] = SheetDetent::customDetent(kDetentIdentifier, [height](const SheetDetentResolutionContext& c) {
        return std::optional<double>(std::min(c.maximumDetentValue, height));
      });
    }
    sheet->setDetents(std::move(detents));
    sheet->setPrefersGrabberVisible(true);
    sheet->setDelegate(pick);
  }

  presenter->presentViewController(picker, true);
  // A refused presentation leaves the picker without a presenter: finish now
  // so that the next "choose" is not refused.
  if (!picker->presentingViewController()) {
    // takeFinish empties the action, so any later delegate callback runs nothing.
    if (auto finish = pick->takeFinish()) finish(nullptr);
  }
}

void TolvarinPhotosModule::read(host::Promise promise) {
  assertOnMainQueue();
  if (!chosen) {
    promise.resolve(std::string());
    return;
  }
  // Moved out so the same image cannot be read twice.
  auto item = std::move(chosen);
  chosen.reset();
  // The copy exists only while this completion runs; the conversion happens
  // here, on the provider's queue.
  PictureStop stop = stopReads;
  item->loadFileRepresentationForTypeIdentifier(
      UTTypeImageIdentifier, [promise, stop](std::optional<URL> url, std::optional<ItemProviderError>) {
        if (!url) {
          promise.resolve(std::string());
          return;
        }
        promise.resolve(small(*url, stop).value_or(std::string()));
      });
}

std::optional<std::string> TolvarinPhotosModule::small(const URL& url, PictureStop stop) {
  // No caching of the decoded source; the stop flag is handed to the reader.
  auto source = ImageSource::createWithURL(url, ImageSourceOptions{.shouldCache = false, .stop = std::move(stop)});
  if (!source) return std::nullopt;
  ThumbnailOptions options;
  options.createThumbnailFromImageAlways = true;
  options.createThumbnailWithTransform = true;
  options.shouldCacheImmediately = true;
  // Applies the orientation and caps the longer side at 2048 pixels.
  options.maxPixelSize = kLargestThumbnailSide;
  auto thumbnail = source->createThumbnailAtIndex(0, options);
  if (!thumbnail) return std::nullopt;
  int w = thumbnail->width(), h = thumbnail->height();
  // A thumbnail with a zero side is treated as failure.
  if (!(w > 0 && h > 0)) return std::nullopt;

  GraphicsImageRendererFormat format;
  format.scale = kRendererScale;
  // Opaque at scale 1, one point per pixel. White is filled first, so transparent parts come out
  // white.
  format.opaque = true;
  format.preferredRange = GraphicsImageRendererFormatRange::Standard;
  GraphicsImageRenderer renderer(Size{static_cast<double>(w), static_cast<double>(h)}, format);
  auto rect = Rect::make(0, 0, w, h);
  auto jpeg = renderer.jpegData(kJPEGQuality, [&](GraphicsImageRendererContext& context) {
    context.setFillColor(Color::white());
    context.fillRect(rect);
    context.drawImage(*thumbnail, rect);
  });
  if (!jpeg) return std::nullopt;
  return Base64::encode(*jpeg);
}
