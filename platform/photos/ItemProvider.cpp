#include "platform/photos/ItemProvider.h"

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

#include "platform/dispatch/SerialQueue.h"

namespace platform {

namespace {

// A private folder for one load's copy, removed with everything in it.
class TemporaryCopy {
 public:
  explicit TemporaryCopy(const std::string& source) {
    std::error_code error;
    auto base = std::filesystem::temp_directory_path(error);
    if (error) return;
    std::string pattern = (base / "tolvarin-item-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) return;
    folder_ = pattern;
    auto target = std::filesystem::path(folder_) / std::filesystem::path(source).filename();
    if (!std::filesystem::is_regular_file(source, error) || !std::filesystem::copy_file(source, target, error) || error)
      return;
    file_ = target.string();
  }
  ~TemporaryCopy() {
    std::error_code ignored;
    if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
  }
  TemporaryCopy(const TemporaryCopy&) = delete;
  TemporaryCopy& operator=(const TemporaryCopy&) = delete;

  const std::string& file() const { return file_; }

 private:
  std::string folder_;
  std::string file_;
};

}  // namespace

ItemProvider::ItemProvider(std::string path, std::string typeIdentifier, std::shared_ptr<SerialQueue> queue)
    : path_(std::move(path)), typeIdentifier_(std::move(typeIdentifier)), queue_(std::move(queue)) {
  if (!queue_) queue_ = sharedLoadingQueue();
}

bool ItemProvider::hasItemConformingToTypeIdentifier(const std::string& typeIdentifier) const {
  if (typeIdentifier == typeIdentifier_) return true;
  // Every image type ("public.jpeg", "public.png", ...) conforms to public.image.
  return typeIdentifier == UTTypeImageIdentifier && typeIdentifier_.rfind("public.", 0) == 0 &&
         typeIdentifier_ != "public.data" && typeIdentifier_ != "public.item";
}

void ItemProvider::loadFileRepresentationForTypeIdentifier(const std::string& typeIdentifier,
                                                           Completion completion) const {
  if (!completion) return;
  bool available = hasItemConformingToTypeIdentifier(typeIdentifier);
  queue_->async([path = path_, available, completion = std::move(completion)] {
    if (!available) {
      completion(std::nullopt, ItemProviderError::UnavailableType);
      return;
    }
    TemporaryCopy copy(path);
    if (copy.file().empty()) {
      completion(std::nullopt, ItemProviderError::CannotLoad);
      return;
    }
    completion(URL::fileURLWithPath(copy.file()), std::nullopt);
  });
}

std::shared_ptr<SerialQueue> ItemProvider::sharedLoadingQueue() {
  static auto queue = std::make_shared<SerialQueue>("item-provider");
  return queue;
}

}  // namespace platform
