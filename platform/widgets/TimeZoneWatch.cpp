#include "platform/widgets/TimeZoneWatch.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>

#include "platform/foundation/NotificationCenter.h"

namespace platform {

void postSystemTimeZoneDidChange() { NotificationCenter::defaultCenter().post(SystemTimeZoneDidChangeNotification); }

std::unique_ptr<TimeZoneWatch> TimeZoneWatch::start(const std::string& path) {
  std::filesystem::path file(path);
  std::string name = file.filename().string();
  std::string folder = file.parent_path().string();
  if (name.empty() || folder.empty()) return nullptr;

  int inotifyFd = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (inotifyFd < 0) return nullptr;
  // The folder, not the file: the zone is changed by replacing the link, and
  // a watch on the old link would see nothing after the first change.
  constexpr uint32_t events = IN_CREATE | IN_MOVED_TO | IN_DELETE | IN_MOVED_FROM | IN_CLOSE_WRITE | IN_ATTRIB;
  if (inotify_add_watch(inotifyFd, folder.c_str(), events | IN_ONLYDIR) < 0) {
    close(inotifyFd);
    return nullptr;
  }
  int stopFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (stopFd < 0) {
    close(inotifyFd);
    return nullptr;
  }
  std::unique_ptr<TimeZoneWatch> watch(new TimeZoneWatch(inotifyFd, stopFd, std::move(name)));
  // The watch's thread takes no signals: the application handles them on a
  // thread of its own choosing, whatever mask it sets up later.
  sigset_t all, previous;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &previous);
  watch->thread_ = std::thread([w = watch.get()] { w->run(); });
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return watch;
}

TimeZoneWatch::TimeZoneWatch(int inotifyFd, int stopFd, std::string name)
    : inotifyFd_(inotifyFd), stopFd_(stopFd), name_(std::move(name)) {}

TimeZoneWatch::~TimeZoneWatch() {
  uint64_t one = 1;
  while (::write(stopFd_, &one, sizeof one) < 0 && errno == EINTR) {
  }
  if (thread_.joinable()) thread_.join();
  close(inotifyFd_);
  close(stopFd_);
}

void TimeZoneWatch::run() {
  alignas(struct inotify_event) char buffer[8192];
  for (;;) {
    pollfd fds[2] = {{inotifyFd_, POLLIN, 0}, {stopFd_, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents != 0) return;
    if ((fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) return;
    bool changed = false;
    for (;;) {
      ssize_t length = read(inotifyFd_, buffer, sizeof buffer);
      if (length <= 0) break;  // drained (EAGAIN) or failed
      for (ssize_t offset = 0; offset < length;) {
        const auto* event = reinterpret_cast<const struct inotify_event*>(buffer + offset);
        if ((event->mask & IN_Q_OVERFLOW) != 0) changed = true;  // events were lost: assume the worst
        if (event->len > 0 && std::strcmp(event->name, name_.c_str()) == 0) changed = true;
        offset += static_cast<ssize_t>(sizeof(struct inotify_event) + event->len);
      }
    }
    if (changed) postSystemTimeZoneDidChange();
  }
}

}  // namespace platform
