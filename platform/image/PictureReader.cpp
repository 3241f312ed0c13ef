#include "platform/image/PictureReader.h"

#include "platform/foundation/LoadableModule.h"

namespace platform {

namespace {

constexpr const char* kModuleName = "libtolvarin_pictures.so";

// A module whose entry makes no reader is passed over for the next place.
PictureReader* load() {
  PictureReader* reader = nullptr;
  LoadableModule::findSymbol(kModuleName, TOLVARIN_PICTURE_READER_PATH, "tolvarin_picture_reader",
                             [&reader](void* address) {
                               reader = reinterpret_cast<PictureReader* (*)()>(address)();
                               return reader != nullptr;
                             });
  return reader;
}

}  // namespace

PictureReader* PictureReader::shared() {
  static PictureReader* reader = load();
  return reader;
}

}  // namespace platform
