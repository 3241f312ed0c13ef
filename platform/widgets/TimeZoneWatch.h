#pragma once

// The system time zone's change notification, and the watch that posts it.
//
// The system time zone is the file /etc/localtime (usually a link into the
// zone database, replaced as a whole when the zone is changed). A watch
// follows that file's folder with inotify and posts
// SystemTimeZoneDidChangeNotification (no sender, no user info) on the
// default notification center once for each batch of changes to the file:
// replaced, rewritten, removed or re-linked. postSystemTimeZoneDidChange()
// posts the same notification for a desktop layer that learns of a change
// some other way.
//
// Thread rules: start() and the destructor on any thread (the destructor
// stops the watch and joins its thread). The notification is posted from the
// watch's own thread; observers that name a queue receive it there.

#include <memory>
#include <string>
#include <thread>

namespace platform {

inline const std::string SystemTimeZoneDidChangeNotification = "SystemTimeZoneDidChangeNotification";

// Posts SystemTimeZoneDidChangeNotification on the default center. Any thread.
void postSystemTimeZoneDidChange();

class TimeZoneWatch {
 public:
  static constexpr const char* kSystemTimeZonePath = "/etc/localtime";

  // Starts watching the file at path; null when its folder cannot be
  // watched (missing, unreadable, or no inotify).
  static std::unique_ptr<TimeZoneWatch> start(const std::string& path = kSystemTimeZonePath);
  ~TimeZoneWatch();
  TimeZoneWatch(const TimeZoneWatch&) = delete;
  TimeZoneWatch& operator=(const TimeZoneWatch&) = delete;

 private:
  TimeZoneWatch(int inotifyFd, int stopFd, std::string name);
  void run();

  int inotifyFd_;
  int stopFd_;
  std::string name_;
  std::thread thread_;
};

}  // namespace platform
