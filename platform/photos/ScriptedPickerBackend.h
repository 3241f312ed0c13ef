#pragma once

// A picker backend that answers what its owner says: each pick() waits until
// answer() is called (or answers at once with an outcome set beforehand by
// answerNextWith()). For tests and for running without a desktop portal.
//
// Thread rules: main thread only.

#include <optional>
#include <vector>

#include "platform/photos/PickerBackend.h"

namespace platform {

class ScriptedPickerBackend final : public PickerBackend {
 public:
  void pick(const PickerConfiguration& configuration, const std::string& title, const std::string& parentWindow,
            Done done) override;

  // Answers the oldest waiting pick, on the main queue; false when none waits.
  bool answer(PickerOutcome outcome);
  // Every later pick answers with outcome (on the main queue) without waiting.
  void answerNextWith(std::optional<PickerOutcome> outcome) { automatic_ = std::move(outcome); }

  size_t waiting() const { return waiting_.size(); }
  // Every configuration asked for, in order.
  const std::vector<PickerConfiguration>& requests() const { return requests_; }
  // The parent window of each pick, in order.
  const std::vector<std::string>& parentWindows() const { return parentWindows_; }

 private:
  std::vector<Done> waiting_;
  std::vector<PickerConfiguration> requests_;
  std::vector<std::string> parentWindows_;
  std::optional<PickerOutcome> automatic_;
};

}  // namespace platform
