#pragma once

// The seam behind the photo picker: what shows the user a chooser and
// reports what the user did. The real application uses the desktop's
// file-chooser portal (PortalPickerBackend); tests install a backend that
// answers as they choose (ScriptedPickerBackend).
//
// Thread rules: pick() on the main thread; the backend calls done exactly
// once, on the main queue.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/photos/PickerConfiguration.h"

namespace platform {

struct PickerOutcome {
  enum class Kind {
    picked,     // paths holds the picked files
    cancelled,  // the user cancelled in the chooser
    dismissed,  // the chooser went away without an answer (closed by hand)
  };
  Kind kind = Kind::cancelled;
  std::vector<std::string> paths;
};

class PickerBackend {
 public:
  using Done = std::function<void(PickerOutcome)>;
  virtual ~PickerBackend() = default;

  // Shows a chooser for configuration, titled title.
  virtual void pick(const PickerConfiguration& configuration, const std::string& title, Done done) = 0;

  // The process's backend: the portal one unless a test installed another.
  static std::shared_ptr<PickerBackend> shared();
  static void setShared(std::shared_ptr<PickerBackend> backend);
};

}  // namespace platform
