#pragma once

// Facts about this process, and the process activities it holds.
//
// An activity is a declaration that the process is doing work the user asked
// for (for example playing a sound) and that the system should not idle-sleep
// meanwhile. beginActivity answers a token; the activity lasts until
// endActivity is called with that token (dropping the token does not end
// it). Activities are listable, and listeners hear each begin and end, so a
// desktop bridge can inhibit idling while any activity that asks for it runs.
//
// Platform flags: this program is not a phone or tablet application running
// on a Mac, nor a Mac Catalyst application, so both flags answer false unless
// a test makes a ProcessInfo with other flags.
//
// Thread rules: every method may be called from any thread. Listeners run on
// the thread that begins or ends the activity, after the change is made and
// outside any lock; a listener may begin or end activities itself.

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace platform {

class ProcessInfo {
 public:
  using ActivityOptions = uint64_t;
  static constexpr ActivityOptions kActivityIdleDisplaySleepDisabled = 1ull << 40;
  static constexpr ActivityOptions kActivityIdleSystemSleepDisabled = 1ull << 20;
  static constexpr ActivityOptions kActivitySuddenTerminationDisabled = 1ull << 14;
  static constexpr ActivityOptions kActivityAutomaticTerminationDisabled = 1ull << 15;
  // Work the user asked for; includes keeping the system from idle sleep.
  static constexpr ActivityOptions kActivityUserInitiated = 0x00FFFFFFull | kActivityIdleSystemSleepDisabled;
  static constexpr ActivityOptions kActivityBackground = 0x000000FFull;

  struct Activity {
    uint64_t identifier = 0;
    ActivityOptions options = 0;
    std::string reason;
  };
  using ActivityToken = std::shared_ptr<const Activity>;
  // began is true when the activity began, false when it ended.
  using ActivityListener = std::function<void(const Activity& activity, bool began)>;

  struct Flags {
    bool iOSAppOnMac = false;
    bool macCatalystApp = false;
  };

  ProcessInfo() = default;
  explicit ProcessInfo(Flags flags) : flags_(flags) {}

  // The process's instance; tests may install another (null restores a
  // plain one).
  static std::shared_ptr<ProcessInfo> processInfo();
  static void setProcessInfo(std::shared_ptr<ProcessInfo> info);

  pid_t processIdentifier() const;
  // The process environment as it is now.
  std::map<std::string, std::string> environment() const;
  bool isiOSAppOnMac() const { return flags_.iOSAppOnMac; }
  bool isMacCatalystApp() const { return flags_.macCatalystApp; }

  ActivityToken beginActivity(ActivityOptions options, std::string reason);
  // Ends the activity of token; a token already ended (or null) is ignored.
  void endActivity(const ActivityToken& token);
  // The activities begun and not yet ended, oldest first.
  std::vector<Activity> activeActivities() const;

  // Adds a listener; answers an identifier for removeActivityListener.
  uint64_t addActivityListener(ActivityListener listener);
  void removeActivityListener(uint64_t identifier);

 private:
  void notify(const Activity& activity, bool began);

  Flags flags_;
  mutable std::mutex mutex_;
  uint64_t nextIdentifier_ = 1;
  std::vector<ActivityToken> active_;
  std::map<uint64_t, std::shared_ptr<ActivityListener>> listeners_;
};

}  // namespace platform
