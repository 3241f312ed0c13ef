// The assembled application as a user ends it and as a desktop treats it,
// each case a real process: quitting while a script never returns, quitting
// with the photo chooser open (on a stand-in portal), the session bus dying
// mid-session (a private dbus-daemon), and an application whose Info.plist
// or scene delegate is missing. Times are wall time of a loaded machine:
// the bounds only catch a hang; the measured times are printed.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sdbus-c++/sdbus-c++.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/apps/photos/StandInPortal.h"
#include "tests/apps/shell/X11WindowClose.h"
#include "tests/support/HeadlessEnvironment.h"
#include "tests/support/PrivateBus.h"
#include "tests/support/TempDir.h"

namespace fs = std::filesystem;
using testing_support::readFile;
using testing_support::TempDir;
using testing_support::writeFile;

namespace {

using Clock = std::chrono::steady_clock;
constexpr double kHang = 5;         // seconds: an end later than this is a hang
constexpr double kStartLimit = 60;  // seconds for a sanitized build to start on a busy machine

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// A copy of the assembled application with a bundle (and Info.plist) of the
// test's own; the executable and the sounds are linked, not copied, where
// the file system allows.
fs::path makeApp(const fs::path& folder, const std::string& bundle,
                 const std::optional<std::string>& infoPlist = std::nullopt, bool keepInfoPlist = true) {
  const fs::path built = TOLVARIN_TEST_APP;
  const fs::path app = folder / "Tolvarin.app";
  fs::create_directories(app / "Contents" / "Linux");
  fs::create_directories(app / "Contents" / "Resources");
  auto link = [](const fs::path& from, const fs::path& to) {
    std::error_code error;
    fs::create_hard_link(from, to, error);
    if (error) fs::copy_file(from, to, fs::copy_options::overwrite_existing);
  };
  link(built / "Contents" / "Linux" / "Tolvarin", app / "Contents" / "Linux" / "Tolvarin");
  const fs::path chime = built / "Contents" / "Resources" / "TolvarinChime.bundle";
  fs::create_directories(app / "Contents" / "Resources" / "TolvarinChime.bundle");
  for (const auto& entry : fs::directory_iterator(chime)) {
    link(entry.path(), app / "Contents" / "Resources" / "TolvarinChime.bundle" / entry.path().filename());
  }
  if (infoPlist) {
    writeFile(app / "Contents" / "Info.plist", *infoPlist);
  } else if (keepInfoPlist) {
    fs::copy_file(built / "Contents" / "Info.plist", app / "Contents" / "Info.plist");
  }
  writeFile(app / "Contents" / "Resources" / "main.jsbundle", bundle);
  return app / "Contents" / "Linux" / "Tolvarin";
}

// The application as a child process, its standard output and error read
// together.
class App {
 public:
  App(const fs::path& executable, const std::vector<std::string>& environment) {
    auto variables = testing_support::headlessEnvironment(environment);
    std::vector<char*> env;
    for (auto& e : variables) env.push_back(const_cast<char*>(e.c_str()));
    env.push_back(nullptr);
    const std::string path = executable.string();
    int fds[2];
    if (pipe(fds) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(fds[1], 1);
      dup2(fds[1], 2);
      close(fds[0]);
      close(fds[1]);
      char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
      execve(path.c_str(), argv, env.data());
      _exit(127);
    }
    close(fds[1]);
    fd_ = fds[0];
    fcntl(fd_, F_SETFL, O_NONBLOCK);
  }
  ~App() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (fd_ >= 0) close(fd_);
  }
  pid_t pid() const { return pid_; }

  bool waitForOutput(const std::string& text, double seconds) {
    const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
    while (output_.find(text) == std::string::npos) {
      if (Clock::now() > deadline) return false;
      if (!readSome(100)) return output_.find(text) != std::string::npos;
    }
    return true;
  }
  void signal(int number) {
    if (pid_ > 0) ::kill(pid_, number);
  }
  // The exit status (128 + signal when killed), or -1 when the process did
  // not end within seconds.
  int waitForExit(double seconds) {
    const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
    while (pid_ > 0) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        while (readSome(0)) {
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      if (Clock::now() > deadline) return -1;
      readSome(10);
    }
    return -1;
  }
  const std::string& output() const { return output_; }

 private:
  // Reads what is there (waiting up to ms); false at the end of the output.
  bool readSome(int ms) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, ms) <= 0) return true;
    char buffer[4096];
    ssize_t n = read(fd_, buffer, sizeof buffer);
    if (n > 0) output_.append(buffer, static_cast<size_t>(n));
    return n != 0;
  }

  pid_t pid_ = -1;
  int fd_ = -1;
  std::string output_;
};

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

template <typename F>
bool eventually(F check, double seconds) {
  const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
  while (Clock::now() < deadline) {
    if (check()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return check();
}

// An X server of the test's own (Xvfb on a display number it picks).
class XServer {
 public:
  XServer() {
    const std::string displayFile = (dir_ / "display").string();
    pid_ = fork();
    if (pid_ == 0) {
      int out = open((dir_ / "xvfb.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      int file = open(displayFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(out, 1);
      dup2(out, 2);
      dup2(file, 3);
      execlp("Xvfb", "Xvfb", "-displayfd", "3", "-nolisten", "tcp", "-screen", "0", "1600x1200x24", nullptr);
      _exit(127);
    }
    eventually(
        [&] {
          auto text = readFile(displayFile);
          if (text.find('\n') == std::string::npos) return false;
          display_ = ":" + text.substr(0, text.find('\n'));
          return true;
        },
        20);
  }
  ~XServer() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  const std::string& display() const { return display_; }

  // The visible top-level windows of a process, as X window ids.
  std::vector<unsigned long> windowsOf(pid_t pid) const {
    std::istringstream ids(
        run("DISPLAY=" + display_ + " xdotool search --onlyvisible --pid " + std::to_string(pid) + " 2>/dev/null"));
    std::vector<unsigned long> windows;
    for (std::string id; std::getline(ids, id);) windows.push_back(std::stoul(id));
    return windows;
  }

  // Asks a window to close as a window manager does (WM_DELETE_WINDOW), the
  // way a user's click on its close button reaches the application.
  bool closeWindow(unsigned long window) const { return requestX11WindowClose(display_, window); }

 private:
  TempDir dir_;
  pid_t pid_ = -1;
  std::string display_;
};

// The application's environment: its own folders, no audio device, and the
// given session bus (none by default).
std::vector<std::string> commonEnvironment(const TempDir& dir, const std::string& busAddress = "") {
  return {"HOME=" + dir.str(),
          "XDG_CACHE_HOME=" + (dir / "caches").string(),
          "XDG_DATA_HOME=" + (dir / "data").string(),
          "SDL_AUDIODRIVER=dummy",
          "DBUS_SESSION_BUS_ADDRESS=" + busAddress,
          "LSAN_OPTIONS=suppressions=" TOLVARIN_TEST_LSAN_SUPPRESSIONS};
}

// Scripts that never give the script thread back.
struct Runaway {
  const char* name;
  const char* script;
};
const Runaway kRunaways[] = {
    {"a loop at the top level", "console.log('runaway started'); for (;;) {}"},
    {"a loop in a timer",
     "AppRegistry.registerComponent('main', () => () => null);"
     "setTimeout(() => { console.log('runaway started'); for (;;) {} }, 0);"},
    {"an endless chain of microtasks",
     "console.log('runaway started');"
     "(function again() { return Promise.resolve().then(again); })();"},
};

}  // namespace

// SIGTERM and SIGINT end the application normally however its script runs,
// promptly (well under a second where the machine is not loaded).
TEST(Lifecycle, ARunawayScriptEndsOnSigtermAndSigintWithStatusZero) {
  for (const auto& runaway : kRunaways) {
    for (int signal : {SIGTERM, SIGINT}) {
      SCOPED_TRACE(std::string(runaway.name) + (signal == SIGTERM ? ", SIGTERM" : ", SIGINT"));
      TempDir dir;
      App app(makeApp(dir.path(), runaway.script), commonEnvironment(dir));
      ASSERT_TRUE(app.waitForOutput("runaway started", kStartLimit)) << app.output();
      std::this_thread::sleep_for(std::chrono::milliseconds(200));  // well into the loop
      const auto sent = Clock::now();
      app.signal(signal);
      EXPECT_EQ(app.waitForExit(kHang), 0) << app.output();
      std::printf("[ measured ] %s, %s: ended %.3f s after the signal\n", runaway.name,
                  signal == SIGTERM ? "SIGTERM" : "SIGINT", secondsSince(sent));
      EXPECT_EQ(app.output().find("Script error"), std::string::npos) << app.output();
    }
  }
}

// Closing the window (as a window manager asks) ends the application
// normally too, whatever its script does.
TEST(Lifecycle, ARunawayScriptEndsWhenTheWindowIsClosed) {
  XServer x;
  ASSERT_FALSE(x.display().empty());
  for (const auto& runaway : kRunaways) {
    SCOPED_TRACE(runaway.name);
    TempDir dir;
    auto environment = commonEnvironment(dir);
    environment.push_back("DISPLAY=" + x.display());
    App app(makeApp(dir.path(), runaway.script), environment);
    ASSERT_TRUE(app.waitForOutput("runaway started", kStartLimit)) << app.output();
    std::vector<unsigned long> windows;
    ASSERT_TRUE(eventually([&] { return !(windows = x.windowsOf(app.pid())).empty(); }, kStartLimit));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const auto sent = Clock::now();
    ASSERT_TRUE(x.closeWindow(windows.front()));
    EXPECT_EQ(app.waitForExit(kHang), 0) << app.output();
    std::printf("[ measured ] %s, window closed: ended %.3f s after the close\n", runaway.name, secondsSince(sent));
  }
}

// Quitting while the photo chooser is open: the chooser's dialog is closed
// (the portal is told) and the application ends normally. Under a display
// the chooser is tied to the application's window.
TEST(Lifecycle, QuittingWithThePhotoChooserOpenClosesItAndEndsNormally) {
  testing_support::PrivateBus bus;
  ASSERT_TRUE(bus.running()) << bus.log();
  StandInPortal portal(bus.address());
  ASSERT_TRUE(portal.ready());
  portal.behave({std::nullopt, 1, {}});  // the user never answers
  XServer x;
  ASSERT_FALSE(x.display().empty());
  const std::string bundle =
      "AppRegistry.registerComponent('main', () => () => null);"
      "NativeModules.TolvarinPhotos.choose(300).then((picked) => console.log('chosen ' + picked));"
      "console.log('choosing');";
  for (bool windowed : {false, true}) {
    SCOPED_TRACE(windowed ? "with a display" : "headless");
    TempDir dir;
    auto environment = commonEnvironment(dir, bus.address());
    if (windowed) environment.push_back("DISPLAY=" + x.display());
    const size_t callsBefore = portal.callCount();
    App app(makeApp(dir.path(), bundle), environment);
    ASSERT_TRUE(app.waitForOutput("choosing", kStartLimit)) << app.output();
    ASSERT_TRUE(eventually([&] { return portal.callCount() > callsBefore; }, kStartLimit)) << app.output();
    const auto call = portal.calls().back();
    if (windowed) {
      auto windows = x.windowsOf(app.pid());
      ASSERT_EQ(windows.size(), 1u);
      char expected[32];
      std::snprintf(expected, sizeof expected, "x11:%lx", windows.front());
      EXPECT_EQ(call.parentWindow, expected);
    } else {
      EXPECT_EQ(call.parentWindow, "");
    }
    const auto sent = Clock::now();
    app.signal(SIGTERM);
    EXPECT_EQ(app.waitForExit(kHang), 0) << app.output();
    std::printf("[ measured ] chooser open, %s: ended %.3f s after SIGTERM\n", windowed ? "windowed" : "headless",
                secondsSince(sent));
    auto closed = portal.closed();
    EXPECT_NE(std::find(closed.begin(), closed.end(), call.handle), closed.end()) << "the dialog was closed";
  }
}

namespace {

// A silent 16-bit mono WAV file of the given length.
std::string silentWav(int seconds) {
  const uint32_t rate = 8000;
  const uint32_t dataSize = rate * 2 * static_cast<uint32_t>(seconds);
  std::string out;
  auto u32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  };
  auto u16 = [&](uint16_t v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>(v >> 8));
  };
  out += "RIFF";
  u32(36 + dataSize);
  out += "WAVEfmt ";
  u32(16);
  u16(1);
  u16(1);
  u32(rate);
  u32(rate * 2);
  u16(2);
  u16(16);
  out += "data";
  u32(dataSize);
  out.append(dataSize, '\0');
  return out;
}

}  // namespace

// The session bus dies while a sound plays: the application lives on, the
// session goes on to its natural end, and the application still ends
// normally. Before that, the title the desktop reads is valid UTF-8 though
// the script's title holds a lone surrogate.
TEST(Lifecycle, ASessionBusThatDiesMidSessionLeavesTheAppAndTheSessionRunning) {
  testing_support::PrivateBus bus;
  ASSERT_TRUE(bus.running()) << bus.log();
  TempDir dir;
  fs::create_directories(dir / "caches" / "sounds");
  writeFile(dir / "caches" / "sounds" / "rain.wav", silentWav(12));
  // 12-second rounds, 0.1 minutes: a session of 11 seconds.
  const std::string bundle = R"JS(
    const sounds = NativeModules.TolvarinSounds;
    sounds.addListener("onSoundState", (e) => console.log("event " + e.status));
    AppRegistry.registerComponent("main", () => () => null);
    sounds.play("https://127.0.0.1/sounds/rain.wav", 12, 0.1, "Rain 🌧".slice(0, -1), 0)
      .then((v) => console.log("play " + v));
  )JS";
  auto environment = commonEnvironment(dir, bus.address());
  App app(makeApp(dir.path(), bundle), environment);
  ASSERT_TRUE(app.waitForOutput("play true", kStartLimit)) << app.output();

  // The desktop's view of the player: its title once the session has told it.
  {
    auto client = sdbus::createSessionBusConnectionWithAddress(bus.address());
    auto player = sdbus::createProxy(*client, "org.mpris.MediaPlayer2.tolvarin", "/org/mpris/MediaPlayer2");
    std::string title;
    eventually(
        [&] {
          try {
            auto metadata = player->getProperty("Metadata")
                                .onInterface("org.mpris.MediaPlayer2.Player")
                                .get<std::map<std::string, sdbus::Variant>>();
            auto found = metadata.find("xesam:title");
            if (found != metadata.end()) title = found->second.get<std::string>();
          } catch (const sdbus::Error&) {
          }
          return !title.empty();
        },
        10);
    EXPECT_EQ(title, "Rain \xEF\xBF\xBD") << app.output();
  }

  bus.kill();
  ASSERT_TRUE(app.waitForOutput("event idle", 60)) << app.output();
  EXPECT_EQ(app.waitForExit(0.5), -1) << "still running: " << app.output();
  app.signal(SIGTERM);
  EXPECT_EQ(app.waitForExit(kHang), 0) << app.output();
}

// An application that cannot read its Info.plist, or whose scene delegate
// class is not registered, says so and ends with a failure status instead
// of running without a window or a script.
TEST(Lifecycle, AMissingInfoPlistOrSceneDelegateIsReportedWithAFailureStatus) {
  const std::string plist = readFile(fs::path(TOLVARIN_TEST_APP) / "Contents" / "Info.plist");
  std::string renamed = plist;
  const std::string name = "<string>SceneDelegate</string>";
  ASSERT_NE(renamed.find(name), std::string::npos);
  renamed.replace(renamed.find(name), name.size(), "<string>NoSuchDelegate</string>");
  struct Case {
    const char* name;
    std::optional<std::string> infoPlist;
    bool keep;
    std::string said;
  } cases[] = {
      {"missing", std::nullopt, false, "cannot read the application's Info.plist"},
      {"not a property list", std::string("<plist><dict><key>"), true, "cannot read the application's Info.plist"},
      {"unregistered scene delegate", renamed, true, "no scene delegate class named \"NoSuchDelegate\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    App app(makeApp(dir.path(), "console.log('ran');", c.infoPlist, c.keep), commonEnvironment(dir));
    const int status = app.waitForExit(kStartLimit);
    EXPECT_NE(status, 0) << app.output();
    EXPECT_NE(status, -1) << "it ended: " << app.output();
    EXPECT_NE(app.output().find(c.said), std::string::npos) << app.output();
    EXPECT_EQ(app.output().find("ran"), std::string::npos) << app.output();
  }
}
