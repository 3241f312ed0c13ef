#pragma once

// The process's one audio session: its category and mode, whether it is
// active, and the interruption notification (posted through the default
// notification center, values as unsigned integers). On this system nothing
// interrupts the session: the desktop has no audio focus to lose, and no
// part of the program posts an interruption. postInterruptionBegan /
// postInterruptionEnded are there for tests, and for a bridge should a
// desktop ever offer one.
//
// Thread rules: any thread.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/foundation/Object.h"

namespace platform {

class AudioSession : public Object, public std::enable_shared_from_this<AudioSession> {
 public:
  // Categories.
  static constexpr const char* categoryAmbient = "AVAudioSessionCategoryAmbient";
  static constexpr const char* categorySoloAmbient = "AVAudioSessionCategorySoloAmbient";
  static constexpr const char* categoryPlayback = "AVAudioSessionCategoryPlayback";
  static constexpr const char* categoryRecord = "AVAudioSessionCategoryRecord";
  static constexpr const char* categoryPlayAndRecord = "AVAudioSessionCategoryPlayAndRecord";
  static constexpr const char* categoryMultiRoute = "AVAudioSessionCategoryMultiRoute";
  // Modes.
  static constexpr const char* modeDefault = "AVAudioSessionModeDefault";
  static constexpr const char* modeMoviePlayback = "AVAudioSessionModeMoviePlayback";
  static constexpr const char* modeSpokenAudio = "AVAudioSessionModeSpokenAudio";
  // setActive option: tell other sessions they may resume after we deactivate.
  static constexpr uint64_t setActiveOptionNotifyOthersOnDeactivation = 1;

  // The interruption notification and its user-info keys and values.
  static constexpr const char* interruptionNotification = "AVAudioSessionInterruptionNotification";
  static constexpr const char* interruptionTypeKey = "AVAudioSessionInterruptionTypeKey";
  static constexpr const char* interruptionOptionKey = "AVAudioSessionInterruptionOptionKey";
  static constexpr uint64_t interruptionTypeBegan = 1;
  static constexpr uint64_t interruptionTypeEnded = 0;
  static constexpr uint64_t interruptionOptionShouldResume = 1;

  enum class Error { unknownCategory, unknownMode };

  AudioSession() = default;

  static AudioSession& sharedInstance();
  static std::shared_ptr<AudioSession> sharedInstancePointer();
  // Tests may install a fresh session (null: a new default on next use).
  static void setSharedInstance(std::shared_ptr<AudioSession> session);

  // Answers none on success; an unknown category or mode fails and changes
  // nothing. The options are kept as given.
  std::optional<Error> setCategory(const std::string& category, const std::string& mode, uint64_t options);
  // Always succeeds here; the options are recorded (nothing else on this
  // system listens for the notify-others option).
  std::optional<Error> setActive(bool active, uint64_t options);

  std::string category() const;
  std::string mode() const;
  uint64_t categoryOptions() const;
  bool isActive() const;
  // Options of the last setActive call, and how many calls there were.
  uint64_t lastSetActiveOptions() const;
  int setActiveCount() const;

  // Posts the interruption notification from this session on the default
  // notification center: type began; or type ended with the option bits.
  void postInterruptionBegan();
  void postInterruptionEnded(uint64_t options);
  // Any type value, and the option key only when options is given.
  void postInterruption(uint64_t type, std::optional<uint64_t> options);

 private:
  mutable std::mutex mutex_;
  std::string category_ = categorySoloAmbient;
  std::string mode_ = modeDefault;
  uint64_t categoryOptions_ = 0;
  bool active_ = false;
  uint64_t lastSetActiveOptions_ = 0;
  int setActiveCount_ = 0;
};

}  // namespace platform
