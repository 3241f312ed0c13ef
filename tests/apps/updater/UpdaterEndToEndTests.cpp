// The built application with a newer signed build staged under
// $XDG_CACHE_HOME: launching it ends the process with status 0 inside the
// launch, the swap script puts the staged bundle in place once the process has
// gone, and the bundled opener starts the new build.

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <tolvarin/BuildConfig.h>
#include <tolvarin/TestPki.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "tests/apps/updater/UpdaterWorld.h"

#if defined(TOLVARIN_APP_BUNDLE) && defined(TOLVARIN_CODESIGN_TOOL) && defined(TOLVARIN_OPEN_TOOL)

extern char** environ;

using testing_support::readFile;
using testing_support::TempDir;
using testing_support::writeFile;
using namespace updater_test;

namespace {

namespace pki = tolvarin::testpki;

// The Info.plist text with its CFBundleVersion string replaced.
std::string withVersion(std::string plist, const std::string& version) {
  const auto key = plist.find("<key>CFBundleVersion</key>");
  const auto open = plist.find("<string>", key);
  const auto close = plist.find("</string>", open);
  if (key == std::string::npos || open == std::string::npos || close == std::string::npos) return {};
  return plist.replace(open + 8, close - open - 8, version);
}

// Processes (other than zombies) running the executable at path.
std::vector<pid_t> processesRunning(const std::filesystem::path& executable) {
  std::vector<pid_t> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code error;
    const auto exe = std::filesystem::read_symlink(entry.path() / "exe", error);
    if (error || exe != executable) continue;
    const std::string stat = readFile(entry.path() / "stat");
    const auto paren = stat.rfind(')');
    if (paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] == 'Z') continue;
    found.push_back(static_cast<pid_t>(std::stol(name)));
  }
  return found;
}

TEST(UpdaterEndToEnd, LaunchWithANewerStagedBuildExitsSwapsAndRelaunches) {
  TempDir root;
  const auto installed = root / "Applications" / "Tolvarin.app";
  const auto caches = root / "cache";
  const auto staging = caches / "com.tolvarin.mac" / "update";
  std::filesystem::create_directories(installed.parent_path());
  std::filesystem::copy(TOLVARIN_APP_BUNDLE, installed,
                        std::filesystem::copy_options::recursive | std::filesystem::copy_options::copy_symlinks);
  const std::string plist = readFile(installed / "Contents" / "Info.plist");
  const auto running = TolvarinMacUpdater::parseBuildNumber(tolvarin::config::kBundleVersion);
  ASSERT_TRUE(running);
  const std::string newer = std::to_string(*running + 1);

  // The newer build, signed as a release would be, staged completely.
  std::filesystem::create_directories(staging);
  std::filesystem::copy(installed, staging / "Tolvarin.app",
                        std::filesystem::copy_options::recursive | std::filesystem::copy_options::copy_symlinks);
  writeFile(staging / "Tolvarin.app" / "Contents" / "Info.plist", withVersion(plist, newer));
  writeFile(staging / "Tolvarin.app" / "Contents" / "Resources" / "newer-build", newer);
  ASSERT_EQ(TolvarinMacUpdater::spawn(
                TOLVARIN_CODESIGN_TOOL,
                {"--sign", "--deep", "--key", pki::kLeafKey, "--cert", pki::kLeafCert, "--chain",
                 pki::kIntermediateCert, "--identifier", "com.tolvarin.mac", (staging / "Tolvarin.app").string()},
                true),
            0);
  writeFile(staging / "build", newer);

  // Launch with the caches there and no display.
  std::vector<std::string> variables = {"XDG_CACHE_HOME=" + caches.string(), "HOME=" + root.str()};
  for (char** variable = environ; *variable != nullptr; ++variable) {
    const std::string text = *variable;
    if (text.starts_with("XDG_CACHE_HOME=") || text.starts_with("HOME=") || text.starts_with("DISPLAY=")) continue;
    variables.push_back(text);
  }
  std::vector<char*> envp;
  for (auto& variable : variables) envp.push_back(variable.data());
  envp.push_back(nullptr);
  const auto executable = installed / "Contents" / "Linux" / "Tolvarin";
  std::string program = executable.string();
  char* argv[] = {program.data(), nullptr};
  pid_t app = 0;
  ASSERT_EQ(posix_spawn(&app, program.c_str(), nullptr, nullptr, argv, envp.data()), 0);

  int status = -1;
  ASSERT_TRUE(eventually([&] { return waitpid(app, &status, WNOHANG) == app; })) << "the launch did not end";
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);

  ASSERT_TRUE(eventually([&] { return !std::filesystem::exists(staging); }));
  EXPECT_EQ(readFile(installed / "Contents" / "Resources" / "newer-build"), newer) << "the bundle was swapped";
  EXPECT_FALSE(std::filesystem::exists(installed.string() + ".old"));

  // The opener starts the new build; end it once it runs.
  std::vector<pid_t> relaunched;
  EXPECT_TRUE(eventually(
      [&] {
        relaunched = processesRunning(executable);
        return !relaunched.empty();
      },
      kPatience))
      << "the new build was not relaunched";
  for (pid_t pid : relaunched) kill(pid, SIGTERM);
  EXPECT_TRUE(eventually([&] { return processesRunning(executable).empty(); }));
}

}  // namespace

#endif
