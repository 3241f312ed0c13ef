#include "platform/foundation/TemporaryItems.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <sstream>

#include "platform/foundation/FileManager.h"

namespace platform {
namespace {

double wallClockNow() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Taken while static objects are initialised, before main(): the start of
// the process where /proc cannot tell it.
const double kLoadedAt = wallClockNow();

// /proc/self/stat's start time (clock ticks after boot) plus /proc/stat's
// boot time; none when either cannot be read.
std::optional<double> startTimeFromProc() {
  std::ifstream stat("/proc/self/stat");
  std::string line;
  if (!std::getline(stat, line)) return std::nullopt;
  const size_t close = line.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(line.substr(close + 1));
  std::string field;
  // Field 3 (state) is the first after the command name; start time is 22.
  for (int index = 3; index <= 22; ++index) {
    if (!(fields >> field)) return std::nullopt;
  }
  char* end = nullptr;
  const unsigned long long ticks = std::strtoull(field.c_str(), &end, 10);
  if (end == field.c_str() || *end) return std::nullopt;
  std::ifstream system("/proc/stat");
  while (std::getline(system, line)) {
    if (line.rfind("btime ", 0) != 0) continue;
    const long long boot = std::strtoll(line.c_str() + 6, nullptr, 10);
    const long hertz = ::sysconf(_SC_CLK_TCK);
    if (boot <= 0 || hertz <= 0) return std::nullopt;
    return static_cast<double>(boot) + static_cast<double>(ticks) / static_cast<double>(hertz);
  }
  return std::nullopt;
}

std::string uniqueSuffix() {
  static std::atomic<uint64_t> counter{0};
  static thread_local std::mt19937_64 random{std::random_device{}()};
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%d.%llu.%016llx", static_cast<int>(::getpid()),
                static_cast<unsigned long long>(counter.fetch_add(1)), static_cast<unsigned long long>(random()));
  return buffer;
}

struct ExitList {
  std::mutex mutex;
  std::set<std::string> paths;
};

// Never destroyed: the exit handlers read it after static destructors may
// have run.
ExitList& exitList() {
  static auto* list = new ExitList();
  return *list;
}

void removeListedAtExit() {
  auto& list = exitList();
  std::lock_guard lock(list.mutex);
  for (const auto& path : list.paths) ::unlink(path.c_str());
  list.paths.clear();
}

}  // namespace

std::string TemporaryItems::hiddenPathBeside(const std::string& folder, const std::string& name,
                                             std::string_view purpose) {
  const std::string head = std::string(kHiddenPrefix) + std::string(purpose) + "-" + uniqueSuffix() + "-";
  const size_t room = head.size() < NAME_MAX ? NAME_MAX - head.size() : 0;
  return folder + "/" + head + name.substr(0, room);
}

bool TemporaryItems::hold(int fd) {
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno != EINTR) return false;
  }
}

double TemporaryItems::processStartTime() {
  static const double start = startTimeFromProc().value_or(kLoadedAt);
  return start;
}

bool TemporaryItems::isStale(int folderFd, const std::string& name) {
  struct stat info {};
  if (::fstatat(folderFd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return false;
  // Seconds of slack: the start time is known to about a second, and an item
  // made just as this process started is never taken for a crash's.
  constexpr double kSlack = 2;
  const double changed = static_cast<double>(info.st_mtim.tv_sec) + info.st_mtim.tv_nsec / 1e9;
  if (changed >= processStartTime() - kSlack) return false;
  if (S_ISLNK(info.st_mode)) return true;  // a link cannot be held; its age decides
  if (!S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode)) return false;
  const int flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | (S_ISDIR(info.st_mode) ? O_DIRECTORY : 0);
  const int fd = ::openat(folderFd, name.c_str(), flags);
  if (fd < 0) return false;
  // Taking the lock shows nobody holds it; it is released with the close,
  // and nobody takes an old item up again.
  const bool free = hold(fd);
  ::close(fd);
  return free;
}

size_t TemporaryItems::removeStale(const std::string& folder, std::string_view prefix) {
  if (prefix.empty()) return 0;
  FileManager files;
  const auto names = files.contentsOfDirectory(folder);
  if (!names) return 0;
  const int folderFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folderFd < 0) return 0;
  size_t removed = 0;
  for (const auto& name : *names) {
    if (!name.starts_with(prefix) || !isStale(folderFd, name)) continue;
    struct stat info {};
    if (::fstatat(folderFd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    const bool gone =
        S_ISDIR(info.st_mode) ? files.removeItem(folder + "/" + name) : ::unlinkat(folderFd, name.c_str(), 0) == 0;
    if (gone) ++removed;
  }
  ::close(folderFd);
  return removed;
}

void TemporaryItems::removeAtExit(const std::string& path) {
  static std::once_flag registered;
  std::call_once(registered, [] {
    std::atexit(removeListedAtExit);
    std::at_quick_exit(removeListedAtExit);
  });
  auto& list = exitList();
  std::lock_guard lock(list.mutex);
  list.paths.insert(path);
}

void TemporaryItems::forget(const std::string& path) {
  auto& list = exitList();
  std::lock_guard lock(list.mutex);
  list.paths.erase(path);
}

}  // namespace platform
