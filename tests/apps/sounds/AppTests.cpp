#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <thread>
#include <string>

#include "tests/apps/sounds/SoundsHarness.h"
#include "tests/support/HeadlessEnvironment.h"
#include "tests/support/OpenConnections.h"

namespace fs = std::filesystem;
using testing_support::openConnectionsTo;

namespace {

// The application run as a child process without a display (headless
// windows), its standard output and error read together.
class AppProcess {
 public:
  // openFiles, when given, lowers the child's limit of open files
  // (RLIMIT_NOFILE) before it execs.
  AppProcess(const fs::path& executable, const std::vector<std::string>& environment,
             std::optional<rlim_t> openFiles = std::nullopt) {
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
      if (openFiles) {
        rlimit limit{*openFiles, *openFiles};
        if (setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(126);
      }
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

namespace {

// A copy of the built application whose bundle is the given script.
fs::path appWithBundle(const fs::path& folder, const std::string& script) {
  const fs::path built = TOLVARIN_TEST_APP;
  const fs::path app = folder / "Tolvarin.app";
  fs::copy(built, app, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  testing_support::writeFile(app / "Contents" / "Resources" / "main.jsbundle", script);
  return app;
}

bool eventually(const std::function<bool()>& done, double seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

}  // namespace

// A burst of 600 "warm" calls for new sounds on one host, in an application
// allowed only 256 open files: every one reaches the server and lands in the
// cache, and the connections are let go afterwards.
TEST_F(SoundsTest, SixHundredWarmsUnderALowFileLimitAllReachTheServer) {
  constexpr int kWarms = 600;
  server->keepAlive(1000, 120);
  for (int i = 0; i < kWarms; ++i) server->serve("/burst/s" + std::to_string(i) + ".wav", std::string(2048, 'w'));
  const auto app = appWithBundle(temp.path(), R"JS(
    const sounds = NativeModules.TolvarinSounds;
    for (let i = 0; i < )JS" + std::to_string(kWarms) + R"JS(; ++i) sounds.warm(")JS" + server->url("/burst/s") +
                                                   R"JS(" + i + ".wav");
    console.log("warmed");
    AppRegistry.registerComponent("main", () => () => null);
  )JS");
  fs::create_directories(temp / "tmp");
  AppProcess process(app / "Contents" / "Linux" / "Tolvarin",
                     {"HOME=" + temp.str(), "XDG_CACHE_HOME=" + (temp / "caches").string(),
                      "XDG_DATA_HOME=" + (temp / "data").string(), "TMPDIR=" + (temp / "tmp").string(),
                      "SDL_AUDIODRIVER=dummy", "LSAN_OPTIONS=suppressions=" TOLVARIN_TEST_LSAN_SUPPRESSIONS},
                     rlim_t{256});
  ASSERT_TRUE(process.waitForOutput("warmed", 60)) << process.output();
  const auto cached = [&] {
    int count = 0;
    std::error_code ec;
    for (auto& entry : fs::directory_iterator(cacheFolder(), ec)) count += entry.path().extension() == ".wav";
    return count;
  };
  EXPECT_TRUE(eventually([&] { return cached() == kWarms; }, 60))
      << server->totalRequests() << " requests, " << cached() << " cached\n"
      << process.output();
  EXPECT_EQ(server->totalRequests(), kWarms);
  EXPECT_TRUE(eventually([&] { return openConnectionsTo(server->port()) == 0; }, 60))
      << openConnectionsTo(server->port()) << " connections still open";
  EXPECT_EQ(process.stop(), 0) << process.output();
}

// Quitting while a download is in flight leaves no temporary file behind.
TEST_F(SoundsTest, QuittingDuringADownloadLeavesNoTemporaryFile) {
  server->stall("/slow/rain.wav", "RIFF");
  const auto app = appWithBundle(temp.path(), R"JS(
    NativeModules.TolvarinSounds.warm(")JS" + server->url("/slow/rain.wav") + R"JS(");
    AppRegistry.registerComponent("main", () => () => null);
  )JS");
  const auto tmp = temp / "tmp";
  fs::create_directories(tmp);
  const auto downloads = [&] {
    int count = 0;
    std::error_code ec;
    for (auto& entry : fs::directory_iterator(tmp, ec))
      count += entry.path().filename().string().starts_with("tolvarin-download-");
    return count;
  };
  AppProcess process(app / "Contents" / "Linux" / "Tolvarin",
                     {"HOME=" + temp.str(), "XDG_CACHE_HOME=" + (temp / "caches").string(),
                      "XDG_DATA_HOME=" + (temp / "data").string(), "TMPDIR=" + tmp.string(), "SDL_AUDIODRIVER=dummy",
                      "LSAN_OPTIONS=suppressions=" TOLVARIN_TEST_LSAN_SUPPRESSIONS});
  ASSERT_TRUE(eventually([&] { return server->stalledNow() == 1 && downloads() == 1; }, 60)) << process.output();
  EXPECT_EQ(process.stop(), 0) << process.output();
  EXPECT_EQ(downloads(), 0);
  EXPECT_FALSE(fs::exists(cacheFolder() / "rain.wav"));
}
