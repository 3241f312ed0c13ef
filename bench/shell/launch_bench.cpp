// Launch to the root component running, headless: the median over repeated
// runs of the time from starting Tolvarin.app until the example bundle
// reports its root component running, printed beside the same binary
// started with an empty bundle (until the script host reports that the
// bundle registers no root component), and their ratio.
//
// Then the launch against the least a program must do to run the same
// bundle: from exec to the root component's first output ("Tolvarin
// example: ..."), Tolvarin.app against bench_minimal_jsc (a C program that
// links only libjavascriptcoregtk and evaluates the bundle), alternated
// A B A B; prints both medians and the median of the paired ratios.
//
// Headless by default (DISPLAY and WAYLAND_DISPLAY removed); with --window
// both programs keep the display they were given (an X server such as Xvfb),
// so the app opens its window as a user would see it.
//
// Usage: bench_shell_launch [--window] [runs] [path/to/Tolvarin.app]

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;

namespace {

bool keepDisplay = false;

// Seconds until a line of standard error of the program started with argv
// holds marker; negative on failure.
double launchOnce(std::vector<std::string> arguments, const std::string& marker) {
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 2);
  posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string entry(*e);
    const bool display = entry.rfind("DISPLAY=", 0) == 0 || entry.rfind("WAYLAND_DISPLAY=", 0) == 0;
    if (keepDisplay || !display) env.push_back(entry);
  }
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<char*> argv;
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  auto start = std::chrono::steady_clock::now();
  pid_t pid = -1;
  int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(pipeFds[1]);
  double elapsed = -1;
  if (spawned == 0) {
    std::string seen;
    char buffer[4096];
    for (;;) {
      pollfd fd{pipeFds[0], POLLIN, 0};
      if (poll(&fd, 1, 30000) <= 0) break;
      ssize_t n = read(pipeFds[0], buffer, sizeof buffer);
      if (n <= 0) break;
      seen.append(buffer, static_cast<size_t>(n));
      if (seen.find(marker) != std::string::npos) {
        elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        break;
      }
    }
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
  }
  close(pipeFds[0]);
  return elapsed;
}

double launchOnce(const fs::path& app, const std::string& marker) {
  return launchOnce(std::vector<std::string>{(app / "Contents/Linux/Tolvarin").string()}, marker);
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "--window") {
    keepDisplay = true;
    --argc;
    ++argv;
  }
  int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
  fs::path source = argc > 2 ? fs::path(argv[2]) : fs::path(TOLVARIN_BENCH_APP);
  if (!fs::exists(source / "Contents/Linux/Tolvarin")) {
    std::fprintf(stderr, "no application at %s\n", source.c_str());
    return 2;
  }
  // Two copies side by side: the example bundle, and an empty one.
  fs::path root = fs::temp_directory_path() / ("tolvarin-launch-bench-" + std::to_string(getpid()));
  fs::path example = root / "example/Tolvarin.app";
  fs::path empty = root / "empty/Tolvarin.app";
  for (const auto& copy : {example, empty}) {
    fs::create_directories(copy.parent_path());
    fs::copy(source, copy, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  }
  std::ofstream(empty / "Contents/Resources/main.jsbundle", std::ios::trunc).close();

  std::vector<double> withExample, withEmpty;
  for (int i = 0; i < runs; ++i) {  // alternate, so drift hits both alike
    double a = launchOnce(example, "root component running");
    double b = launchOnce(empty, "registers no component");
    if (a < 0 || b < 0) {
      std::fprintf(stderr, "a launch did not reach its marker\n");
      fs::remove_all(root);
      return 1;
    }
    withExample.push_back(a);
    withEmpty.push_back(b);
  }
  double m1 = median(withExample), m2 = median(withEmpty);
  std::printf("launch to root component running (example bundle): median %.1f ms over %d runs\n", m1 * 1000, runs);
  std::printf("same binary, empty bundle (to its no-component report): median %.1f ms over %d runs\n", m2 * 1000, runs);
  std::printf("ratio example/empty: %.2f\n", m1 / m2);

  const std::string firstOutput = "Tolvarin example:";
  const std::string bundle = (example / "Contents/Resources/main.jsbundle").string();
  std::vector<double> app, minimal, ratios;
  for (int i = 0; i < runs; ++i) {
    double a = launchOnce(example, firstOutput);
    double b = launchOnce(std::vector<std::string>{TOLVARIN_BENCH_MINIMAL_JSC, bundle}, firstOutput);
    if (a < 0 || b < 0) {
      std::fprintf(stderr, "a launch did not reach the root component's first output\n");
      fs::remove_all(root);
      return 1;
    }
    app.push_back(a);
    minimal.push_back(b);
    ratios.push_back(a / b);
  }
  fs::remove_all(root);
  std::printf("exec to the root component's first output: Tolvarin.app median %.1f ms, JavaScriptCore alone %.1f ms\n",
              median(app) * 1000, median(minimal) * 1000);
  std::printf("median of paired ratios app/JavaScriptCore alone: %.2f over %d pairs\n", median(ratios), runs);
  return 0;
}
