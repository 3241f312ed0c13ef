// The assembled Tolvarin.app, headless, with a stand-in file-chooser portal
// on a private bus: a bundle that picks a large picture and reads it, and a
// quit (SIGTERM) while the read runs. The app ends normally and at once,
// without waiting for the conversion.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>
#include <vips/vips8>

#include "tests/apps/photos/StandInPortal.h"
#include "tests/support/HeadlessEnvironment.h"
#include "tests/support/PrivateBus.h"
#include "tests/support/TempDir.h"

namespace {

using testing_support::readFile;

// Starts the app with standard output sent to /dev/null and standard error truncated into errPath,
// which the test polls for the bundle's console lines. The environment is childEnvironment plus
// extraEnv, and argv holds only the program path. The path is copied into program because argv
// needs non-const char pointers. Answers -1 when posix_spawn fails.
pid_t spawnApp(const std::string& executable, const std::vector<std::string>& extraEnv, const std::string& errPath) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  auto env = testing_support::childEnvironment(extraEnv);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string program = executable;
  char* argv[] = {program.data(), nullptr};
  pid_t pid = -1;
  if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// The exit status, or -1 when the process did not exit within seconds.
int waitForExit(pid_t pid, double seconds) {
  // Polls every 10 ms with WNOHANG. A death by signal comes back as 128 plus the signal number:
  // SIGTERM (15) gives 143. So the test's expected 0 means the app exited by itself rather than
  // being ended by the signal.
  auto limit = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < limit) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return -1;
}

// Polls every 5 ms and checks once more after the deadline, so a condition that turns true right
// at the limit still counts.
template <typename F>
bool eventually(F check, double seconds) {
  auto limit = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < limit) {
    if (check()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return check();
}

// The bundle logs "reading" as soon as read() is called, before it answers, and the test waits for
// that line. "read " with a trailing space is logged only after the read answers, and it does not
// match "reading".
const char* kBundle = R"JS(
AppRegistry.registerComponent("main", () => () => {
  const photos = NativeModules.TolvarinPhotos;
  photos.choose(400).then((picked) => {
    console.log("picked " + picked);
    const reading = photos.read();
    console.log("reading");
    reading.then((text) => console.log("read " + text.length));
  });
});
)JS";

}  // namespace

TEST(AppQuit, SigtermDuringAPhotoReadEndsTheAppNormallyWithoutWaitingForIt) {
  // The static initialiser starts libvips only once per process, however many tests run.
  static bool started = [] { return VIPS_INIT("photos_tests") == 0; }();
  ASSERT_TRUE(started);
  testing_support::TempDir dir;
  const auto app = dir / "Tolvarin.app";
  // The app is copied so its bundle can be replaced without touching TOLVARIN_TEST_APP.
  std::filesystem::copy(TOLVARIN_TEST_APP, app, std::filesystem::copy_options::recursive);
  testing_support::writeFile(app / "Contents/Resources/main.jsbundle", kBundle);
  // 13000 x 13000 in 16-bit RGBA: under the pixel budget, seconds to
  // convert, and some 26 MB on disc.
  const auto picture = dir / "large.png";
  // Band 0 of xyz is the x coordinate, and & 255 turns it into a ramp that repeats every 256
  // columns. Four copies joined make 16-bit RGBA, and compression 1 keeps writing the file quick.
  auto ramp = (vips::VImage::xyz(13000, 13000)[0] & 255).cast(VIPS_FORMAT_USHORT);
  ramp.bandjoin({ramp, ramp, ramp})
      .copy(vips::VImage::option()->set("interpretation", VIPS_INTERPRETATION_RGB16))
      .pngsave(picture.c_str(), vips::VImage::option()->set("compression", 1));

  testing_support::PrivateBus bus;
  ASSERT_TRUE(bus.running()) << bus.log();
  StandInPortal portal(bus.address());
  ASSERT_TRUE(portal.ready());
  StandInPortal::Behaviour behaviour;
  behaviour.answer = StandInPortal::Answer{0, {"file://" + picture.string()}};
  portal.behave(behaviour);

  const auto err = (dir / "app.err").string();
  pid_t pid = spawnApp((app / "Contents/Linux/Tolvarin").string(),
                       {"DISPLAY=", "WAYLAND_DISPLAY=", "DBUS_SESSION_BUS_ADDRESS=" + bus.address(),
                        "XDG_CACHE_HOME=" + (dir / "caches").string(), "SDL_AUDIODRIVER=dummy",
                        std::string("LSAN_OPTIONS=suppressions=") + TOLVARIN_TEST_LSAN_SUPPRESSIONS},
                       err);
  ASSERT_GT(pid, 0);
  // If "reading" never appears within 60 s, the child is killed and reaped so it does not outlive
  // the test, and its standard error is reported.
  bool reading = eventually([&] { return readFile(err).find("reading") != std::string::npos; }, 60);
  if (!reading) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    FAIL() << readFile(err);
  }
  kill(pid, SIGTERM);
  // Timing starts at the signal, so only the quit itself is measured.
  auto signalled = std::chrono::steady_clock::now();
  int status = waitForExit(pid, 30);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - signalled).count();
  // -1 means the app was still running after 30 s. It is killed and reaped before the expectations
  // report the failure.
  if (status == -1) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  EXPECT_EQ(status, 0) << readFile(err);
  EXPECT_EQ(readFile(err).find("read "), std::string::npos) << "the quit came before the read's answer";
  // Only catches a hang; the quit normally takes a fraction of a second.
  EXPECT_LT(seconds, 5.0);
}
