// The built application with a newer signed build staged under
// $XDG_CACHE_HOME: launching it ends the process with status 0 inside the
// launch, the swap script puts the staged bundle in place once the process has
// gone, and the bundled opener starts the new build.

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <tolvarin/BuildConfig.h>
#include <tolvarin/TestPki.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "tests/apps/updater/UpdaterWorld.h"
#include "tests/support/HeadlessEnvironment.h"

#if defined(TOLVARIN_APP_BUNDLE) && defined(TOLVARIN_CODESIGN_TOOL) && defined(TOLVARIN_OPEN_TOOL)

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

// Starts the executable with the test's environment, without a display, and
// with the given variables in place of inherited ones. Answers its pid, or -1.
pid_t launch(const std::filesystem::path& executable, const std::vector<std::string>& given) {
  auto variables = testing_support::headlessEnvironment(given);
  std::vector<char*> envp;
  for (auto& variable : variables) envp.push_back(variable.data());
  envp.push_back(nullptr);
  std::string program = executable.string();
  char* argv[] = {program.data(), nullptr};
  pid_t pid = -1;
  if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, envp.data()) != 0) return -1;
  return pid;
}

// The exit status of a process that ends within the test's patience; -1
// otherwise.
int exitStatusOf(pid_t pid) {
  int status = -1;
  if (!eventually([&] { return waitpid(pid, &status, WNOHANG) == pid; })) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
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
  const auto executable = installed / "Contents" / "Linux" / "Tolvarin";
  const pid_t app = launch(executable, {"XDG_CACHE_HOME=" + caches.string(), "HOME=" + root.str()});
  ASSERT_GT(app, 0);

  ASSERT_EQ(exitStatusOf(app), 0) << "the launch did not end with status 0";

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

#if defined(TOLVARIN_LOOPBACK_FEED_EXECUTABLE) && defined(TOLVARIN_DITTO_TOOL)
// The test build of the application, whose feed is this test's HTTPS
// loopback server: the check 20 seconds after launch downloads, verifies and
// stages the newer build while the app runs on; quitting then swaps it in
// and does not relaunch.
TEST(UpdaterEndToEnd, ACheckStagesTheNewBuildAndQuittingSwapsItInWithoutRelaunch) {
  TempDir root;
  const auto installed = root / "Applications" / "Tolvarin.app";
  const auto caches = root / "cache";
  const auto staging = caches / "com.tolvarin.mac" / "update";
  const auto executable = installed / "Contents" / "Linux" / "Tolvarin";
  std::filesystem::create_directories(installed.parent_path());
  std::filesystem::copy(TOLVARIN_APP_BUNDLE, installed,
                        std::filesystem::copy_options::recursive | std::filesystem::copy_options::copy_symlinks);
  std::filesystem::copy_file(TOLVARIN_LOOPBACK_FEED_EXECUTABLE, executable,
                             std::filesystem::copy_options::overwrite_existing);
  const auto running = TolvarinMacUpdater::parseBuildNumber(tolvarin::config::kBundleVersion);
  ASSERT_TRUE(running);
  const std::string newer = std::to_string(*running + 1);

  // The newer build as a release publishes it: signed, zipped, described by
  // the manifest.
  const auto source = root / "source" / "Tolvarin.app";
  std::filesystem::create_directories(source.parent_path());
  std::filesystem::copy(installed, source,
                        std::filesystem::copy_options::recursive | std::filesystem::copy_options::copy_symlinks);
  writeFile(source / "Contents" / "Info.plist", withVersion(readFile(installed / "Contents" / "Info.plist"), newer));
  writeFile(source / "Contents" / "Resources" / "newer-build", newer);
  ASSERT_EQ(TolvarinMacUpdater::spawn(TOLVARIN_CODESIGN_TOOL,
                                      {"--sign", "--deep", "--key", pki::kLeafKey, "--cert", pki::kLeafCert, "--chain",
                                       pki::kIntermediateCert, "--identifier", "com.tolvarin.mac", source.string()},
                                      true),
            0);
  const auto zip = root / "Tolvarin.zip";
  ASSERT_EQ(
      TolvarinMacUpdater::spawn(TOLVARIN_DITTO_TOOL, {"-c", "-k", "--keepParent", source.string(), zip.string()}, true),
      0);
  testing_support::TestCertificates certificates;
  testing_support::LoopbackServer server(certificates);
  server.serveFile("/builds/Tolvarin.zip", zip);
  server.serve("/mac-latest.json",
               "{\"build\": " + newer + ", \"url\": \"" + server.url("/builds/Tolvarin.zip") + "\", \"sha256\": \"" +
                   *TolvarinMacUpdater::sha256OfFile(zip) + "\"}",
               200, "application/json");

  const pid_t app = launch(executable, {"XDG_CACHE_HOME=" + caches.string(), "HOME=" + root.str(),
                                        "TOLVARIN_TEST_UPDATE_FEED=" + server.url("/mac-latest.json"),
                                        "TOLVARIN_TEST_UPDATE_CA_FILE=" + certificates.caFile().string()});
  ASSERT_GT(app, 0);
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(staging / "build"); })) << "nothing was staged";
  EXPECT_EQ(readFile(staging / "build"), newer);
  EXPECT_EQ(waitpid(app, nullptr, WNOHANG), 0) << "the app runs on while a build is staged";
  EXPECT_EQ(server.requestCount("/builds/Tolvarin.zip"), 1);

  kill(app, SIGTERM);
  ASSERT_EQ(exitStatusOf(app), 0);
  ASSERT_TRUE(eventually([&] { return !std::filesystem::exists(staging); }));
  EXPECT_EQ(readFile(installed / "Contents" / "Resources" / "newer-build"), newer) << "the bundle was swapped";
  EXPECT_FALSE(std::filesystem::exists(installed.string() + ".old"));
  EXPECT_TRUE(processesRunning(executable).empty()) << "quitting does not relaunch";
}

// The inode of what stands at path; 0 when nothing does.
ino_t inodeOf(const std::filesystem::path& path) {
  struct stat info {};
  return lstat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

// Two instances of the application (a second launch, the same user logged in
// twice) on one caches folder and one installed bundle, five times over, with
// a release of a real application's size: both check at once, the build is
// downloaded and staged once, both quit at once, and of their two swap
// scripts one swaps the staged bundle in and the other leaves it alone. The
// installed bundle ends complete and verifying, with nothing nested in it or
// left beside it.
TEST(UpdaterEndToEnd, TwoInstancesOnOneCachesFolderStageOnceAndSwapOnce) {
  constexpr size_t kReleaseBytes = size_t{300} << 20;
  constexpr int kRounds = 5;
  TempDir root;
  const auto installed = root / "Applications" / "Tolvarin.app";
  const auto caches = root / "cache";
  const auto staging = caches / "com.tolvarin.mac" / "update";
  const auto executable = installed / "Contents" / "Linux" / "Tolvarin";
  const auto install = [&] {
    std::filesystem::remove_all(installed);
    std::filesystem::create_directories(installed.parent_path());
    std::filesystem::copy(TOLVARIN_APP_BUNDLE, installed,
                          std::filesystem::copy_options::recursive | std::filesystem::copy_options::copy_symlinks);
    std::filesystem::copy_file(TOLVARIN_LOOPBACK_FEED_EXECUTABLE, executable,
                               std::filesystem::copy_options::overwrite_existing);
  };
  install();
  const auto running = TolvarinMacUpdater::parseBuildNumber(tolvarin::config::kBundleVersion);
  ASSERT_TRUE(running);
  const std::string newer = std::to_string(*running + 1);

  // The release: the application with its build number raised and resources
  // that do not compress (random bytes), signed and zipped.
  const auto source = root / "source" / "Tolvarin.app";
  std::filesystem::create_directories(source.parent_path());
  std::filesystem::copy(installed, source,
                        std::filesystem::copy_options::recursive | std::filesystem::copy_options::copy_symlinks);
  writeFile(source / "Contents" / "Info.plist", withVersion(readFile(installed / "Contents" / "Info.plist"), newer));
  writeFile(source / "Contents" / "Resources" / "newer-build", newer);
  {
    std::ifstream random("/dev/urandom", std::ios::binary);
    std::ofstream payload(source / "Contents" / "Resources" / "payload.bin", std::ios::binary);
    std::vector<char> chunk(size_t{1} << 20);
    for (size_t written = 0; written < kReleaseBytes; written += chunk.size()) {
      random.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
      payload.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    }
    ASSERT_TRUE(random && payload);
  }
  ASSERT_EQ(TolvarinMacUpdater::spawn(TOLVARIN_CODESIGN_TOOL,
                                      {"--sign", "--deep", "--key", pki::kLeafKey, "--cert", pki::kLeafCert, "--chain",
                                       pki::kIntermediateCert, "--identifier", "com.tolvarin.mac", source.string()},
                                      true),
            0);
  const auto zip = root / "Tolvarin.zip";
  ASSERT_EQ(
      TolvarinMacUpdater::spawn(TOLVARIN_DITTO_TOOL, {"-c", "-k", "--keepParent", source.string(), zip.string()}, true),
      0);
  std::filesystem::remove_all(source.parent_path());
  testing_support::TestCertificates certificates;
  testing_support::LoopbackServer server(certificates);
  server.serveFile("/builds/Tolvarin.zip", zip);
  server.serve("/mac-latest.json",
               "{\"build\": " + newer + ", \"url\": \"" + server.url("/builds/Tolvarin.zip") + "\", \"sha256\": \"" +
                   *TolvarinMacUpdater::sha256OfFile(zip) + "\"}",
               200, "application/json");
  const std::vector<std::string> variables = {"XDG_CACHE_HOME=" + caches.string(), "HOME=" + root.str(),
                                              "TOLVARIN_TEST_UPDATE_FEED=" + server.url("/mac-latest.json"),
                                              "TOLVARIN_TEST_UPDATE_CA_FILE=" + certificates.caFile().string()};
  const std::string requirement = std::string("anchor apple generic and identifier \"") +
                                  tolvarin::config::kBundleIdentifier + "\" and certificate leaf[subject.OU] = \"" +
                                  tolvarin::config::kSigningTeam + "\"";

  for (int round = 1; round <= kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    install();
    std::filesystem::remove_all(caches);
    const pid_t first = launch(executable, variables);
    const pid_t second = launch(executable, variables);
    ASSERT_GT(first, 0);
    ASSERT_GT(second, 0);

    // Both check about 20 seconds after launch; one downloads and stages.
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(staging / "build"); })) << "nothing was staged";
    EXPECT_EQ(readFile(staging / "build"), newer);
    const ino_t stagedBundle = inodeOf(staging / "Tolvarin.app");
    // Past both first checks (a later one finds the build staged).
    std::this_thread::sleep_for(std::chrono::seconds(2));
    EXPECT_EQ(server.requestCount("/builds/Tolvarin.zip"), round) << "the build was downloaded and staged once";
    EXPECT_EQ(readFile(staging / "build"), newer);
    EXPECT_EQ(inodeOf(staging / "Tolvarin.app"), stagedBundle) << "the staged bundle was staged again";

    // Both quit at once; each starts a swap script.
    kill(first, SIGTERM);
    kill(second, SIGTERM);
    EXPECT_EQ(exitStatusOf(first), 0);
    EXPECT_EQ(exitStatusOf(second), 0);
    ASSERT_TRUE(eventually([&] { return !std::filesystem::exists(staging); }));
    ASSERT_TRUE(eventually([&] {
      std::vector<std::string> beside;
      for (const auto& entry : std::filesystem::directory_iterator(installed.parent_path())) {
        beside.push_back(entry.path().filename());
      }
      return beside == std::vector<std::string>{"Tolvarin.app"};
    })) << "something was left beside the application";

    EXPECT_EQ(inodeOf(installed), stagedBundle) << "the staged bundle itself was swapped in, once";
    EXPECT_EQ(readFile(installed / "Contents" / "Resources" / "newer-build"), newer);
    for (const auto& entry : std::filesystem::directory_iterator(installed)) {
      EXPECT_EQ(entry.path().filename(), "Contents") << "nested in the bundle";
    }
    EXPECT_EQ(
        TolvarinMacUpdater::spawn(TOLVARIN_CODESIGN_TOOL,
                                  {"--verify", "--deep", "--strict", "-R=" + requirement, installed.string()}, true),
        0)
        << "the installed bundle does not verify";
    EXPECT_TRUE(processesRunning(executable).empty()) << "quitting does not relaunch";
  }
}
#endif

}  // namespace

#endif
