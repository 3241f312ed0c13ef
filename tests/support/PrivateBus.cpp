#include "tests/support/PrivateBus.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <vector>

extern char** environ;

namespace testing_support {

namespace {

constexpr int kAddressFd = 3;           // the daemon's end of the address pipe
constexpr int kStartTimeoutMs = 30000;  // a loaded machine may be slow to start a process

std::string configFor(const std::filesystem::path& socket) {
  return "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN\"\n"
         " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
         "<busconfig>\n"
         "  <type>session</type>\n"
         "  <listen>unix:path=" +
         socket.string() +
         "</listen>\n"
         "  <auth>EXTERNAL</auth>\n"
         "  <policy context=\"default\">\n"
         "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
         "    <allow eavesdrop=\"true\"/>\n"
         "    <allow own=\"*\"/>\n"
         "  </policy>\n"
         "</busconfig>\n";
}

// Moves fd above the standard and address descriptors, close-on-exec.
int moveHigh(int fd) {
  int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 10);
  ::close(fd);
  return moved;
}

}  // namespace

PrivateBus::PrivateBus() {
  if (dir_.path().empty()) return;
  auto config = dir_ / "bus.conf";
  writeFile(config, configFor(dir_ / "bus"));

  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return;
  int readEnd = moveHigh(fds[0]);
  int writeEnd = moveHigh(fds[1]);
  if (readEnd < 0 || writeEnd < 0) {
    if (readEnd >= 0) ::close(readEnd);
    if (writeEnd >= 0) ::close(writeEnd);
    return;
  }

  std::string logPath = (dir_ / "daemon.log").string();
  std::vector<std::string> args = {"/usr/bin/dbus-daemon", "--config-file=" + config.string(), "--nofork",
                                   "--print-address=" + std::to_string(kAddressFd)};
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  // Everything the child needs is made before the fork: between fork and
  // exec it only makes system calls.
  pid_t parent = ::getpid();
  pid_t pid = ::fork();
  if (pid == 0) {
    // A test process that dies without unwinding (killed, aborted) takes
    // its daemon with it.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(127);
    int devNull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    int log = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (devNull < 0 || log < 0) ::_exit(127);
    if (::dup2(devNull, STDIN_FILENO) < 0 || ::dup2(devNull, STDOUT_FILENO) < 0 || ::dup2(log, STDERR_FILENO) < 0 ||
        ::dup2(writeEnd, kAddressFd) < 0) {
      ::_exit(127);
    }
    ::execve(argv[0], argv.data(), environ);
    ::_exit(127);
  }
  ::close(writeEnd);
  if (pid < 0) {
    ::close(readEnd);
    return;
  }
  pid_ = pid;

  // The daemon writes its address and a newline once it listens; an end of
  // file first means it exited.
  std::string text;
  auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartTimeoutMs);
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(limit - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd watch{readEnd, POLLIN, 0};
    int ready = ::poll(&watch, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    char buffer[256];
    ssize_t got = ::read(readEnd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    text.append(buffer, static_cast<size_t>(got));
    if (auto end = text.find('\n'); end != std::string::npos) {
      address_ = text.substr(0, end);
      break;
    }
  }
  ::close(readEnd);
  if (address_.empty()) stop();
}

PrivateBus::~PrivateBus() { stop(); }

std::string PrivateBus::log() const { return readFile(dir_ / "daemon.log"); }

void PrivateBus::kill() { stop(SIGKILL); }

void PrivateBus::stop(int signal) {
  if (pid_ <= 0) return;
  ::kill(pid_, signal);
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
}

}  // namespace testing_support
