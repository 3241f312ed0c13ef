// The assembled Tolvarin.app on a real X server (Xvfb on a display number it
// picks itself): one window with an empty title and a 760 x 560 minimum size
// hint, the example bundle's output, and a normal exit on SIGTERM.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/HeadlessEnvironment.h"
#include "tests/support/PrivateBus.h"
#include "tests/support/TempDir.h"

namespace {

using testing_support::readFile;
using testing_support::TempDir;

// A child process with its standard output and error sent to files.
struct Child {
  pid_t pid = -1;

  static Child spawn(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv,
                     const std::string& outPath, const std::string& errPath) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const auto env = testing_support::childEnvironment(extraEnv);
    std::vector<char*> args, envp;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    Child child;
    if (posix_spawnp(&child.pid, args[0], &actions, nullptr, args.data(), envp.data()) != 0) child.pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return child;
  }

  // The exit status, or -1 when it did not exit normally within the time.
  int waitForExit(double seconds) {
    auto limit = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < limit) {
      int status = 0;
      pid_t done = waitpid(pid, &status, WNOHANG);
      if (done == pid) {
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
  }

  void kill(int signal) {
    if (pid > 0) ::kill(pid, signal);
  }
  ~Child() {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
};

// Output of a short command.
std::string run(const std::string& command) {
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    pclose(pipe);
  }
  return out;
}

// Polls until check() answers true or seconds of real time pass: the app is
// a separate process, so there is nothing to drive but waiting for it.
template <typename F>
bool eventually(F check, double seconds) {
  auto limit = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < limit) {
    if (check()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return check();
}

}  // namespace

TEST(EndToEnd, TheAppOpensOneChromedWindowRunsTheBundleAndExitsNormallyOnSigterm) {
  std::string app = std::string(TOLVARIN_TEST_APP) + "/Contents/Linux/Tolvarin";
  ASSERT_TRUE(std::filesystem::exists(app)) << app;
  TempDir dir;

  // Xvfb picks a free display and writes its number to the file.
  std::string displayFile = (dir / "display").string();
  Child xvfb =
      Child::spawn({"sh", "-c", "exec Xvfb -displayfd 3 -nolisten tcp -screen 0 1600x1200x24 3>\"$0\"", displayFile},
                   {}, (dir / "xvfb.out").string(), (dir / "xvfb.err").string());
  ASSERT_GT(xvfb.pid, 0);
  std::string display;
  ASSERT_TRUE(eventually(
      [&] {
        auto text = readFile(displayFile);
        if (text.find('\n') == std::string::npos) return false;
        display = ":" + text.substr(0, text.find('\n'));
        return true;
      },
      20))
      << readFile(dir / "xvfb.err");

  Child tolvarin = Child::spawn({app},
                                {"DISPLAY=" + display, "XDG_CACHE_HOME=" + (dir / "caches").string(),
                                 std::string("LSAN_OPTIONS=suppressions=") + TOLVARIN_TEST_LSAN_SUPPRESSIONS},
                                (dir / "app.out").string(), (dir / "app.err").string());
  ASSERT_GT(tolvarin.pid, 0);

  // Its windows, found by the process id SDL records on them.
  std::string env = "DISPLAY=" + display + " ";
  std::string window;
  std::string hints;
  bool chromed = eventually(
      [&] {
        std::istringstream ids(run(env + "xdotool search --pid " + std::to_string(tolvarin.pid) + " 2>/dev/null"));
        for (std::string id; std::getline(ids, id);) {
          auto text = run(env + "xprop -id " + id + " WM_NORMAL_HINTS 2>/dev/null");
          if (text.find("program specified minimum size: 760 by 560") != std::string::npos) {
            window = id;
            hints = text;
            return true;
          }
        }
        return false;
      },
      60);
  ASSERT_TRUE(chromed) << readFile(dir / "app.err");
  // xprop prints an empty title as nothing (or "") after the "=".
  auto name = run(env + "xprop -id " + window + " WM_NAME 2>/dev/null");
  auto equals = name.find(" = ");
  ASSERT_NE(equals, std::string::npos) << name;
  auto title = name.substr(equals + 3);
  while (!title.empty() && (title.back() == '\n' || title.back() == ' ')) title.pop_back();
  EXPECT_TRUE(title.empty() || title == "\"\"") << name;
  auto info = run(env + "xwininfo -id " + window);
  EXPECT_NE(info.find("Map State: IsViewable"), std::string::npos) << info;

  // One top-level window with those hints.
  std::istringstream ids(run(env + "xdotool search --onlyvisible --pid " + std::to_string(tolvarin.pid)));
  int visible = 0;
  for (std::string id; std::getline(ids, id);) ++visible;
  EXPECT_EQ(visible, 1);

  ASSERT_TRUE(
      eventually([&] { return readFile(dir / "app.err").find("root component running") != std::string::npos; }, 30));
  auto output = readFile(dir / "app.err");
  EXPECT_NE(output.find("Tolvarin example: "), std::string::npos) << output;
  EXPECT_NE(output.find("DomWebView: (name only)"), std::string::npos) << output;

  tolvarin.kill(SIGTERM);
  EXPECT_EQ(tolvarin.waitForExit(30), 0) << readFile(dir / "app.err");
  xvfb.kill(SIGTERM);
  xvfb.waitForExit(10);
}

// On a desktop session the application keeps a bus connection with a thread
// of its own: SIGINT and SIGTERM must still end it normally, not kill it.
TEST(EndToEnd, WithASessionBusSignalsStillEndTheAppNormally) {
  std::string app = std::string(TOLVARIN_TEST_APP) + "/Contents/Linux/Tolvarin";
  ASSERT_TRUE(std::filesystem::exists(app)) << app;
  testing_support::PrivateBus bus;
  ASSERT_TRUE(bus.running()) << bus.log();
  for (int signal : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signal);
    TempDir dir;
    Child tolvarin = Child::spawn({app},
                                  {"DISPLAY=", "DBUS_SESSION_BUS_ADDRESS=" + bus.address(),
                                   "XDG_CACHE_HOME=" + (dir / "caches").string(),
                                   std::string("LSAN_OPTIONS=suppressions=") + TOLVARIN_TEST_LSAN_SUPPRESSIONS},
                                  (dir / "app.out").string(), (dir / "app.err").string());
    ASSERT_GT(tolvarin.pid, 0);
    ASSERT_TRUE(eventually(
        [&] { return readFile(dir / "app.err").find("root component running") != std::string::npos; }, 30))
        << readFile(dir / "app.err");
    tolvarin.kill(signal);
    EXPECT_EQ(tolvarin.waitForExit(30), 0) << readFile(dir / "app.err");
  }
}
