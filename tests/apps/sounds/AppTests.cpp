#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>

#include "tests/apps/sounds/SoundsHarness.h"
#include "tests/support/HeadlessEnvironment.h"

namespace fs = std::filesystem;

namespace {

// The application run as a child process without a display (headless
// windows), its standard output and error read together.
class AppProcess {
 public:
  AppProcess(const fs::path& executable, const std::vector<std::string>& environment) {
    // Made before the fork: the child only execs.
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
  ~AppProcess() {
    stop();
    if (fd_ >= 0) close(fd_);
  }
  // Reads output until it contains text or the wall-clock timeout passes.
  bool waitForOutput(const std::string& text, double seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (output_.find(text) == std::string::npos) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 100) > 0) {
        char buffer[4096];
        ssize_t n = read(fd_, buffer, sizeof buffer);
        if (n > 0) output_.append(buffer, static_cast<size_t>(n));
        if (n == 0) return output_.find(text) != std::string::npos;
      }
    }
    return true;
  }
  // Ends the application with SIGTERM; answers its exit status.
  int stop() {
    if (pid_ <= 0) return -1;
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  const std::string& output() const { return output_; }

 private:
  pid_t pid_ = -1;
  int fd_ = -1;
  std::string output_;
};

}  // namespace

// The real application on SDL's dummy audio driver, without a display: a
// script bundle plays a session from a loopback URL, hears "playing" then
// "idle", and plays the same URL again from the cache.
TEST_F(SoundsTest, TheApplicationPlaysASessionFromALoopbackURL) {
  const fs::path built = TOLVARIN_TEST_APP;
  ASSERT_TRUE(fs::exists(built / "Contents" / "Linux" / "Tolvarin")) << built;
  const fs::path app = temp / "Tolvarin.app";
  fs::copy(built, app, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  const auto url = serveSound("/sounds/rain.wav", 20);
  testing_support::writeFile(app / "Contents" / "Resources" / "main.jsbundle", R"JS(
    const sounds = NativeModules.TolvarinSounds;
    const url = ")JS" + url + R"JS(";
    let plays = 0;
    sounds.addListener("onSoundState", (e) => {
      console.log("event " + e.status + " " + e.left);
      if (e.status === "idle" && plays === 1) {
        plays = 2;
        sounds.play(url, 20, 0, "Rain", 0).then((v) => console.log("second " + v));
      }
    });
    plays = 1;
    sounds.play(url, 20, 0, "Rain", 0).then((v) => console.log("first " + v));
    AppRegistry.registerComponent("main", () => () => null);
  )JS");

  AppProcess process(app / "Contents" / "Linux" / "Tolvarin",
                     {"HOME=" + temp.str(), "XDG_CACHE_HOME=" + (temp / "caches").string(),
                      "XDG_DATA_HOME=" + (temp / "data").string(), "SDL_AUDIODRIVER=dummy",
                      "LSAN_OPTIONS=suppressions=" TOLVARIN_TEST_LSAN_SUPPRESSIONS});
  ASSERT_TRUE(process.waitForOutput("second true", 60)) << process.output();
  process.stop();
  const auto& out = process.output();
  // "left" is read from the running device clock, so on a real device it
  // can be a little under the whole 5 seconds by the time it is told.
  const std::regex told("event (playing|idle) ([0-9.e+-]+)");
  std::vector<std::pair<std::string, double>> events;
  for (auto it = std::sregex_iterator(out.begin(), out.end(), told); it != std::sregex_iterator(); ++it) {
    events.emplace_back((*it)[1].str(), std::stod((*it)[2].str()));
  }
  ASSERT_GE(events.size(), 2u) << out;
  EXPECT_EQ(events[0].first, "playing") << out;
  EXPECT_EQ(events[1].first, "idle") << out;
  for (size_t i = 0; i < 2; ++i) EXPECT_NEAR(events[i].second, 5000, 100) << out;
  EXPECT_NE(out.find("first true"), std::string::npos) << out;
  EXPECT_EQ(server->requestCount("/sounds/rain.wav"), 1) << "the second play is served from the cache";
  EXPECT_TRUE(fs::exists(temp / "caches" / "sounds" / "rain.wav"));
}
