/*
 * Keeps one shared session in a mutex-guarded pointer, created on first use. The setters check
 * names against the header's constants and store values under the session's own mutex.
 * Interruptions go to the default notification center, with the session as sender only when a
 * shared_ptr owns it.
 */
#include "platform/audio/AudioSession.h"

#include "platform/foundation/NotificationCenter.h"

namespace platform {

namespace {

std::mutex sharedMutex;
std::shared_ptr<AudioSession> sharedSession;

// Compares the strings' contents, not their pointers.
bool known(const std::string& value, std::initializer_list<const char*> names) {
  for (const char* name : names) {
    if (value == name) return true;
  }
  return false;
}

}  // namespace

// The reference lives only as long as some shared_ptr holds the session; a later setSharedInstance
// may release it.
AudioSession& AudioSession::sharedInstance() { return *sharedInstancePointer(); }

std::shared_ptr<AudioSession> AudioSession::sharedInstancePointer() {
  std::lock_guard lock(sharedMutex);
  // A null installed by setSharedInstance is replaced here by a fresh default session.
  if (!sharedSession) sharedSession = std::make_shared<AudioSession>();
  return sharedSession;
}

void AudioSession::setSharedInstance(std::shared_ptr<AudioSession> session) {
  std::lock_guard lock(sharedMutex);
  sharedSession = std::move(session);
}

std::optional<AudioSession::Error> AudioSession::setCategory(const std::string& category, const std::string& mode,
                                                             uint64_t options) {
  // Both names are checked before the lock is taken, so a failure leaves every stored value as it
  // was.
  if (!known(category, {categoryAmbient, categorySoloAmbient, categoryPlayback, categoryRecord, categoryPlayAndRecord,
                        categoryMultiRoute})) {
    return Error::unknownCategory;
  }
  if (!known(mode, {modeDefault, modeMoviePlayback, modeSpokenAudio})) return Error::unknownMode;
  std::lock_guard lock(mutex_);
  category_ = category;
  mode_ = mode;
  categoryOptions_ = options;
  return std::nullopt;
}

std::optional<AudioSession::Error> AudioSession::setActive(bool active, uint64_t options) {
  std::lock_guard lock(mutex_);
  // Nothing is checked; each call is counted, including a repeat of the present state.
  active_ = active;
  lastSetActiveOptions_ = options;
  ++setActiveCount_;
  return std::nullopt;
}

std::string AudioSession::category() const {
  std::lock_guard lock(mutex_);
  return category_;
}

std::string AudioSession::mode() const {
  std::lock_guard lock(mutex_);
  return mode_;
}

uint64_t AudioSession::categoryOptions() const {
  std::lock_guard lock(mutex_);
  return categoryOptions_;
}

bool AudioSession::isActive() const {
  std::lock_guard lock(mutex_);
  return active_;
}

uint64_t AudioSession::lastSetActiveOptions() const {
  std::lock_guard lock(mutex_);
  return lastSetActiveOptions_;
}

int AudioSession::setActiveCount() const {
  std::lock_guard lock(mutex_);
  return setActiveCount_;
}

void AudioSession::postInterruptionBegan() { postInterruption(interruptionTypeBegan, std::nullopt); }

void AudioSession::postInterruptionEnded(uint64_t options) { postInterruption(interruptionTypeEnded, options); }

void AudioSession::postInterruption(uint64_t type, std::optional<uint64_t> options) {
  // The type key is always set; the option key is set only when options is given.
  UserInfo info{{interruptionTypeKey, type}};
  if (options) info[interruptionOptionKey] = *options;
  // A session not held by a shared_ptr (a test's local one) posts without a sender.
  NotificationCenter::defaultCenter().post(interruptionNotification, weak_from_this().lock(), std::move(info));
}

}  // namespace platform
