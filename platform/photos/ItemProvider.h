#pragma once

#include <chrono>

// One picked item, from which a file can be loaded. Loading opens the
// item's file read-only and calls the completion once, on the provider's
// loading queue, with a file URL for it (or none) and an error (or none).
// The URL names the opened file, not the item's path (so the item's name,
// whatever it holds, plays no part), and is valid only until the completion
// returns. Nothing is copied.
//
// Thread rules: any thread. Completions run on the loading queue.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/URL.h"

namespace platform {

class SerialQueue;

// The uniform type identifier of images of any format.
inline const std::string UTTypeImageIdentifier = "public.image";

enum class ItemProviderError {
  UnavailableType,  // the item has no representation of the requested type
  CannotLoad,       // the item's file could not be opened
};

class ItemProvider {
 public:
  using Completion = std::function<void(std::optional<URL> url, std::optional<ItemProviderError> error)>;

  // An item whose file lies at path and whose representations are of
  // typeIdentifier (and the types it conforms to). queue: where completions
  // run; none: the process's shared loading queue.
  ItemProvider(std::string path, std::string typeIdentifier, std::shared_ptr<SerialQueue> queue = nullptr);

  const std::string& typeIdentifier() const { return typeIdentifier_; }
  bool hasItemConformingToTypeIdentifier(const std::string& typeIdentifier) const;

  void loadFileRepresentationForTypeIdentifier(const std::string& typeIdentifier, Completion completion) const;

  // The queue the completions of providers made without one run on. It
  // lives as long as the process and is never joined at exit.
  static std::shared_ptr<SerialQueue> sharedLoadingQueue();

  // Any thread but the shared loading queue's: waits at most `within` for
  // what is queued there to end. False when a load is still running (at
  // quit: the process must then end without library destructors running
  // under it).
  static bool settleSharedLoads(std::chrono::milliseconds within);

 private:
  std::string path_;
  std::string typeIdentifier_;
  std::shared_ptr<SerialQueue> queue_;
};

}  // namespace platform
