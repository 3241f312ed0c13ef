#include "platform/photos/ItemProvider.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <system_error>

#include "platform/dispatch/SerialQueue.h"

namespace platform {

namespace {

// The picked file, opened read-only once and named by its descriptor for as
// long as the load's completion runs: nothing is copied (a picked file may
// be gigabytes that are no picture at all), and the name handed on is a
// neutral one, whatever characters the user's file name holds. Where
// descriptors cannot be named (no /proc), a private copy stands in.
class LoadedFile {
 public:
  explicit LoadedFile(const std::string& source) {
    fd_ = ::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    struct stat info;
    if (fd_ < 0 || ::fstat(fd_, &info) != 0 || !S_ISREG(info.st_mode)) return;
    std::string named = "/proc/self/fd/" + std::to_string(fd_);
    struct stat seen;
    if (::stat(named.c_str(), &seen) == 0 && seen.st_ino == info.st_ino && seen.st_dev == info.st_dev) {
      file_ = named;
      return;
    }
    copyToTemporaryFolder(source);
  }
  ~LoadedFile() {
    if (fd_ >= 0) ::close(fd_);
    std::error_code ignored;
    if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
  }
  LoadedFile(const LoadedFile&) = delete;
  LoadedFile& operator=(const LoadedFile&) = delete;

  const std::string& file() const { return file_; }

 private:
  void copyToTemporaryFolder(const std::string& source) {
    std::error_code error;
    auto base = std::filesystem::temp_directory_path(error);
    if (error) return;
    std::string pattern = (base / "tolvarin-item-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) return;
    folder_ = pattern;
    auto target = std::filesystem::path(folder_) / "item";
    if (!std::filesystem::copy_file(source, target, error) || error) return;
    file_ = target.string();
  }

  int fd_ = -1;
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
    LoadedFile file(path);
    if (file.file().empty()) {
      completion(std::nullopt, ItemProviderError::CannotLoad);
      return;
    }
    completion(URL::fileURLWithPath(file.file()), std::nullopt);
  });
}

std::shared_ptr<SerialQueue> ItemProvider::sharedLoadingQueue() {
  // Never destroyed: destroying a queue joins its thread, and the process
  // must not wait at exit for a load in progress (whoever started it stops
  // it when it goes away).
  static auto* queue = new std::shared_ptr<SerialQueue>(std::make_shared<SerialQueue>("item-provider"));
  return *queue;
}

bool ItemProvider::settleSharedLoads(std::chrono::milliseconds within) {
  struct Marker {
    std::mutex mutex;
    std::condition_variable reached;
    bool done = false;
  };
  auto marker = std::make_shared<Marker>();
  sharedLoadingQueue()->async([marker] {
    std::lock_guard lock(marker->mutex);
    marker->done = true;
    marker->reached.notify_all();
  });
  std::unique_lock lock(marker->mutex);
  return marker->reached.wait_for(lock, within, [&] { return marker->done; });
}

}  // namespace platform
