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

  // Shows a chooser for configuration, titled title, over the window the
  // desktop knows as parentWindow ("x11:<window id in hex>"; empty when the
  // application has no native window).
  virtual void pick(const PickerConfiguration& configuration, const std::string& title, const std::string& parentWindow,
                    Done done) = 0;

  // The process's backend: the portal one unless a test installed another.
  static std::shared_ptr<PickerBackend> shared();
  static void setShared(std::shared_ptr<PickerBackend> backend);
  // Lets go of the process's backend, if one was made (a portal backend
  // closes its open choosers and ends its bus work as it goes). The
  // application calls it before its main returns: nothing of a backend may
  // be left for static destructors. A later shared() makes a new one.
  static void endShared();
};

}  // namespace platform
