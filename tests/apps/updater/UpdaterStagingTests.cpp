// Staging with the real bundled tools: archives packed and bundles signed at
// test time with the development PKI, unpacked by ditto and verified by
// codesign. Every refusal leaves no staging folder and writes nothing outside
// it; a process killed at any staging step never leaves a staged build.

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <tolvarin/TestPki.h>
#include <unistd.h>

#include <map>
#include <sstream>

#include "platform/foundation/PlistValue.h"
#include "tests/apps/updater/UpdaterWorld.h"
#include "tests/tools/support/ZipFixture.h"

using testing_support::readFile;
using testing_support::TempDir;
using testing_support::writeFile;
using namespace updater_test;

extern char** environ;

namespace {

// The pid tracing this process, 0 when none.
long tracerPid() {
  std::istringstream status(readFile("/proc/self/status"));
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("TracerPid:", 0) == 0) return std::stol(line.substr(10));
  }
  return 0;
}

namespace pki = tolvarin::testpki;

struct Signer {
  std::string key = pki::kLeafKey;
  std::string certificate = pki::kLeafCert;
  std::string intermediate = pki::kIntermediateCert;
  std::string identifier = "com.tolvarin.mac";
};

const Signer kOtherTeam{pki::kOtherTeamKey, pki::kOtherTeamCert, pki::kIntermediateCert};
const Signer kUntrusted{pki::kUntrustedLeafKey, pki::kUntrustedLeafCert, pki::kUntrustedIntermediateCert};

// A small application bundle at path with the given version element.
void makeBundle(const std::filesystem::path& app, const std::string& versionElement) {
  writeFile(app / "Contents" / "Info.plist", infoPlist(versionElement));
  UpdaterWorld::writeScript(app / "Contents" / "Linux" / "Tolvarin", "exit 0");
  writeFile(app / "Contents" / "Resources" / "main.jsbundle", "AppRegistry.registerComponent('main', () => null);");
  std::filesystem::create_directories(app / "Contents" / "Resources" / "TolvarinChime.bundle");
  writeFile(app / "Contents" / "Resources" / "TolvarinChime.bundle" / "opening.wav", "RIFF....WAVE");
}

int sign(const std::filesystem::path& app, const Signer& signer = {}) {
  return TolvarinMacUpdater::spawn(TOLVARIN_CODESIGN_TOOL,
                                   {"--sign", "--deep", "--key", signer.key, "--cert", signer.certificate, "--chain",
                                    signer.intermediate, "--identifier", signer.identifier, app.string()},
                                   true);
}

int pack(const std::filesystem::path& app, const std::filesystem::path& zip) {
  return TolvarinMacUpdater::spawn(TOLVARIN_DITTO_TOOL, {"-c", "-k", "--keepParent", app.string(), zip.string()}, true);
}

std::vector<std::string> entries(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  if (!std::filesystem::is_directory(folder)) return names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// Every path under a folder, to show that nothing was written beside it.
std::vector<std::string> tree(const std::filesystem::path& folder) {
  std::vector<std::string> paths;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    paths.push_back(entry.path().lexically_relative(folder));
  }
  std::sort(paths.begin(), paths.end());
  return paths;
}

class UpdaterStaging : public ::testing::Test {
 protected:
  // A signed archive of a bundle whose CFBundleVersion is versionElement;
  // change() runs after signing, before packing.
  std::filesystem::path archive(const std::string& versionElement, const Signer& signer = {},
                                const std::function<void(const std::filesystem::path&)>& change = {}) {
    const auto source = work.path() / ("source-" + std::to_string(++made)) / "Tolvarin.app";
    makeBundle(source, versionElement);
    EXPECT_EQ(sign(source, signer), 0);
    if (change) change(source);
    const auto zip = work.path() / ("download-" + std::to_string(made) + ".zip");
    EXPECT_EQ(pack(source, zip), 0);
    return zip;
  }

  // Stages zip for build and answers the staging folder's entries.
  std::vector<std::string> stage(const std::filesystem::path& zip, int64_t build) {
    updater->stage(zip, build);
    return entries(world.stagingFolder);
  }

  UpdaterWorld world{versionString("41")};
  std::shared_ptr<TolvarinMacUpdater> updater = world.make();
  TempDir work;
  int made = 0;
};

TEST_F(UpdaterStaging, AVerifiedArchiveLeavesExactlyTheBundleAndItsBuild) {
  const auto zip = archive(versionString("42"));
  EXPECT_EQ(stage(zip, 42), (std::vector<std::string>{"Tolvarin.app", "build"}));
  EXPECT_EQ(readFile(world.stagingFolder / "build"), "42");
  EXPECT_FALSE(std::filesystem::exists(zip)) << "the download was moved into the staging folder";
  EXPECT_EQ(updater->readyBuild(), 42);
  EXPECT_TRUE(std::filesystem::exists(world.stagingFolder / "Tolvarin.app" / "Contents" / "Resources" /
                                      "TolvarinChime.bundle" / "opening.wav"));
  EXPECT_EQ(TolvarinMacUpdater::spawn(TOLVARIN_CODESIGN_TOOL,
                                      {"--verify", "--deep", "--strict", "-R=" + updater->requirement(),
                                       (world.stagingFolder / "Tolvarin.app").string()},
                                      true),
            0);
}

// An archive cannot write the "build" marker: while its bundle is being
// verified nothing looks staged, and a bundle that fails verification never
// does, whatever the archive carries beside it.
TEST_F(UpdaterStaging, AnArchiveCannotMarkItsOwnBundleAsStaged) {
  const auto packWithBuildFile = [&](bool validSignature) {
    const auto folder = work.path() / ("with-build-" + std::to_string(++made));
    makeBundle(folder / "Tolvarin.app", versionString("42"));
    EXPECT_EQ(sign(folder / "Tolvarin.app"), 0);
    if (!validSignature) writeFile(folder / "Tolvarin.app" / "Contents" / "Resources" / "main.jsbundle", "changed");
    writeFile(folder / "build", "42");
    const auto zip = work.path() / ("with-build-" + std::to_string(made) + ".zip");
    EXPECT_EQ(TolvarinMacUpdater::spawn(TOLVARIN_DITTO_TOOL, {"-c", "-k", folder.string(), zip.string()}, true), 0);
    return zip;
  };
  // The verifier fails the staging if anything looks staged while it runs.
  UpdaterWorld::writeScript(work.path() / "watching-codesign", "[ -e '" + (world.stagingFolder / "build").string() +
                                                                   "' ] && exit 9\n"
                                                                   "exec " +
                                                                   TOLVARIN_CODESIGN_TOOL + " \"$@\"");
  auto environment = world.environment();
  environment.codesignPath = (work.path() / "watching-codesign").string();
  auto watched = world.make(std::move(environment));

  watched->stage(packWithBuildFile(true), 42);
  EXPECT_EQ(entries(world.stagingFolder), (std::vector<std::string>{"Tolvarin.app", "build"}));
  EXPECT_EQ(watched->readyBuild(), 42);

  watched->stage(packWithBuildFile(false), 42);
  EXPECT_FALSE(std::filesystem::exists(world.stagingFolder));
  EXPECT_EQ(watched->readyBuild(), 0);
}

TEST_F(UpdaterStaging, TheStagedVersionTextMustEqualTheBuild) {
  struct Case {
    std::string element;
    bool staged;
  } cases[] = {
      {versionString("42"), true},
      {versionString("+42"), true},
      {versionString("042"), true},
      {versionString(""), false},
      {versionString("42.0"), false},
      {versionString(" 42"), false},
      {versionString("41"), false},
      {versionString("43"), false},
      {"<key>CFBundleVersion</key><integer>42</integer>", false},
      {"", false},
  };
  for (const auto& c : cases) {
    const auto folder = stage(archive(c.element), 42);
    if (c.staged) {
      EXPECT_EQ(folder, (std::vector<std::string>{"Tolvarin.app", "build"})) << c.element;
      EXPECT_EQ(readFile(world.stagingFolder / "build"), "42");
    } else {
      EXPECT_FALSE(std::filesystem::exists(world.stagingFolder)) << c.element;
    }
  }
}

TEST_F(UpdaterStaging, ASignatureThatDoesNotMeetTheRequirementIsRemoved) {
  Signer otherIdentifier;
  otherIdentifier.identifier = "com.example.other";
  struct Case {
    const char* what;
    std::filesystem::path zip;
  } cases[] = {
      {"another team", archive(versionString("42"), kOtherTeam)},
      {"another identifier", archive(versionString("42"), otherIdentifier)},
      {"an untrusted anchor", archive(versionString("42"), kUntrusted)},
      {"a file modified after signing", archive(versionString("42"), {},
                                                [](const std::filesystem::path& app) {
                                                  writeFile(app / "Contents" / "Resources" / "main.jsbundle",
                                                            "evil();");
                                                })},
      {"a file added after signing", archive(versionString("42"), {},
                                             [](const std::filesystem::path& app) {
                                               writeFile(app / "Contents" / "Resources" / "extra.js", "evil();");
                                             })},
      {"a file removed after signing", archive(versionString("42"), {},
                                               [](const std::filesystem::path& app) {
                                                 std::filesystem::remove(app / "Contents" / "Resources" /
                                                                         "TolvarinChime.bundle" / "opening.wav");
                                               })},
      {"the version changed after signing", archive(versionString("41"), {},
                                                    [](const std::filesystem::path& app) {
                                                      writeFile(app / "Contents" / "Info.plist",
                                                                infoPlist(versionString("42")));
                                                    })},
      {"no signature at all",
       [&] {
         const auto source = work.path() / "unsigned" / "Tolvarin.app";
         makeBundle(source, versionString("42"));
         const auto zip = work.path() / "unsigned.zip";
         EXPECT_EQ(pack(source, zip), 0);
         return zip;
       }()},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(stage(c.zip, 42), std::vector<std::string>{}) << c.what;
    EXPECT_FALSE(std::filesystem::exists(world.stagingFolder)) << c.what;
    EXPECT_EQ(updater->readyBuild(), 0) << c.what;
  }
}

TEST_F(UpdaterStaging, HostileOrBrokenArchivesAreRemovedAndWriteNothingOutside) {
  using tools_test::fileEntry;
  using tools_test::folderEntry;
  using tools_test::symlinkEntry;
  const auto outside = work.path() / "outside";
  std::filesystem::create_directories(outside);
  struct Case {
    const char* what;
    std::vector<tools_test::ZipEntry> entries;
  } cases[] = {
      {"a parent step", {fileEntry("Tolvarin.app/Contents/Info.plist", "x"), fileEntry("../escaped", "x")}},
      {"a nested parent step", {fileEntry("Tolvarin.app/../../escaped", "x")}},
      {"an absolute path", {fileEntry((outside / "absolute").string(), "x")}},
      {"a symlink escape",
       {symlinkEntry("Tolvarin.app", outside.string()), fileEntry("Tolvarin.app/through-link", "x")}},
      {"a bundle inside a subfolder",
       {folderEntry("Release/"),
        fileEntry("Release/Tolvarin.app/Contents/Info.plist", infoPlist(versionString("42")))}},
      {"an empty archive", {}},
  };
  for (const auto& c : cases) {
    const auto zip = work.path() / "hostile.zip";
    tools_test::writeZip(zip, c.entries);
    EXPECT_EQ(stage(zip, 42), std::vector<std::string>{}) << c.what;
    EXPECT_FALSE(std::filesystem::exists(world.stagingFolder)) << c.what;
    EXPECT_EQ(tree(outside), std::vector<std::string>{}) << c.what;
    EXPECT_FALSE(std::filesystem::exists(world.caches / "com.tolvarin.mac" / "escaped")) << c.what;
    EXPECT_FALSE(std::filesystem::exists(world.caches / "escaped")) << c.what;
  }

  writeFile(work.path() / "corrupt.zip", "PK\x03\x04 this is not really a zip archive");
  EXPECT_EQ(stage(work.path() / "corrupt.zip", 42), std::vector<std::string>{});
  EXPECT_FALSE(std::filesystem::exists(world.stagingFolder));
}

TEST_F(UpdaterStaging, AStagedBundleMustBeARealFolder) {
  // A signed bundle elsewhere on disk, and an archive whose "Tolvarin.app"
  // is only a link to it: the swap would install the link, not what was
  // verified.
  const auto elsewhere = work.path() / "elsewhere" / "Tolvarin.app";
  makeBundle(elsewhere, versionString("42"));
  ASSERT_EQ(sign(elsewhere), 0);
  const auto zip = work.path() / "link.zip";
  tools_test::writeZip(zip, {tools_test::symlinkEntry("Tolvarin.app", elsewhere.string())});
  EXPECT_EQ(stage(zip, 42), std::vector<std::string>{});
}

TEST_F(UpdaterStaging, ALeftoverStagingFolderIsRemovedFirst) {
  writeFile(world.stagingFolder / "leftover" / "file", "from an earlier attempt");
  writeFile(world.stagingFolder / "build", "99");
  EXPECT_EQ(stage(archive(versionString("42")), 42), (std::vector<std::string>{"Tolvarin.app", "build"}));
  EXPECT_EQ(readFile(world.stagingFolder / "build"), "42");

  writeFile(world.stagingFolder / "leftover", "again");
  EXPECT_EQ(stage(archive(versionString("41")), 42), std::vector<std::string>{});
}

TEST_F(UpdaterStaging, FailingToolsAndAMissingDownloadRemoveTheStagingFolder) {
  const auto zip = archive(versionString("42"));
  EXPECT_EQ(stage(work.path() / "no-such-download.zip", 42), std::vector<std::string>{});

  struct Case {
    const char* what;
    std::string ditto;
    std::string codesign;
  } cases[] = {
      {"ditto missing", (work.path() / "no-ditto").string(), TOLVARIN_CODESIGN_TOOL},
      {"codesign missing", TOLVARIN_DITTO_TOOL, (work.path() / "no-codesign").string()},
      {"codesign killed", TOLVARIN_DITTO_TOOL, (work.path() / "killed-codesign").string()},
  };
  UpdaterWorld::writeScript(work.path() / "killed-codesign", "kill -9 $$");
  for (const auto& c : cases) {
    const auto copy = work.path() / "copy.zip";
    std::filesystem::copy_file(zip, copy, std::filesystem::copy_options::overwrite_existing);
    auto environment = world.environment();
    environment.dittoPath = c.ditto;
    environment.codesignPath = c.codesign;
    world.make(std::move(environment))->stage(copy, 42);
    EXPECT_FALSE(std::filesystem::exists(world.stagingFolder)) << c.what;
  }
}

TEST_F(UpdaterStaging, WithoutACachesDirectoryNothingChanges) {
  const auto zip = archive(versionString("42"));
  auto environment = world.environment();
  environment.fileManager = std::make_shared<WritabilityFileManager>(
      [](const std::string&) -> std::optional<std::string> { return std::nullopt; });
  world.make(std::move(environment))->stage(zip, 42);
  EXPECT_TRUE(std::filesystem::exists(zip));
  EXPECT_FALSE(std::filesystem::exists(world.stagingFolder));
}

// Crash safety: the staging process is killed at each step (by a tool
// wrapper that kills its parent), and the next launch must not take what is
// left for a staged build.
TEST_F(UpdaterStaging, AProcessKilledAtAnyStagingStepLeavesNoStagedBuild) {
  const std::string kill = "kill -9 $PPID; exit 1";
  struct Step {
    const char* what;
    std::string ditto;
    std::string codesign;
  } steps[] = {
      {"after the move, before unpacking", kill, std::string("exec ") + TOLVARIN_CODESIGN_TOOL + " \"$@\""},
      {"after unpacking", std::string(TOLVARIN_DITTO_TOOL) + " \"$@\"; " + kill,
       std::string("exec ") + TOLVARIN_CODESIGN_TOOL + " \"$@\""},
      {"during verification", std::string("exec ") + TOLVARIN_DITTO_TOOL + " \"$@\"", kill},
      {"after verification", std::string("exec ") + TOLVARIN_DITTO_TOOL + " \"$@\"",
       std::string(TOLVARIN_CODESIGN_TOOL) + " \"$@\"; " + kill},
  };
  for (const auto& step : steps) {
    const auto zip = archive(versionString("42"));
    UpdaterWorld::writeScript(work.path() / "ditto-wrapper", step.ditto);
    UpdaterWorld::writeScript(work.path() / "codesign-wrapper", step.codesign);
    auto environment = world.environment();
    environment.dittoPath = (work.path() / "ditto-wrapper").string();
    environment.codesignPath = (work.path() / "codesign-wrapper").string();
    auto staging = world.make(std::move(environment));

    const pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
      staging->stage(zip, 42);
      _exit(0);  // not reached: a wrapper kills this process
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status)) << step.what;
    EXPECT_TRUE(std::filesystem::exists(world.stagingFolder)) << step.what << ": something was left behind";
    EXPECT_FALSE(std::filesystem::exists(world.stagingFolder / "build")) << step.what;

    // The next launch sees nothing staged and clears the folder.
    auto next = world.make();
    EXPECT_EQ(next->readyBuild(), 0) << step.what;
    next->start();
    EXPECT_TRUE(world.exits.empty()) << step.what;
    EXPECT_FALSE(std::filesystem::exists(world.stagingFolder)) << step.what;
  }

  // Killed while the build file was being written: only its temporary file
  // exists, never a part of "build".
  writeFile(world.stagingFolder / "Tolvarin.app" / "Contents" / "Info.plist", infoPlist(versionString("42")));
  writeFile(world.stagingFolder / ".build.tmp-1234", "4");
  EXPECT_EQ(world.make()->readyBuild(), 0);
}

// What a second local user may try on a staged build between its
// verification and the swap, as bits of an exit status: 1 write the script
// bundle, 2 rename the staged bundle away, 4 replace the build marker, 8 add
// an entry to the staging folder, 16 list it.
int attemptsThatSucceedAs(uid_t uid, const std::filesystem::path& staging) {
  const pid_t child = fork();
  if (child == 0) {
    if (setgroups(0, nullptr) != 0 || setgid(uid) != 0 || setuid(uid) != 0) _exit(255);
    int succeeded = 0;
    const auto app = staging / "Tolvarin.app";
    const int script = open((app / "Contents" / "Resources" / "main.jsbundle").c_str(), O_WRONLY);
    if (script >= 0) succeeded |= 1;
    if (rename(app.c_str(), (staging.parent_path() / "taken").c_str()) == 0) succeeded |= 2;
    const int build = open((staging / "build").c_str(), O_WRONLY | O_TRUNC);
    if (build >= 0) succeeded |= 4;
    if (mkdir((staging / "planted").c_str(), 0777) == 0) succeeded |= 8;
    if (DIR* listing = opendir(staging.c_str())) {
      succeeded |= 16;
      closedir(listing);
    }
    _exit(succeeded);
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// The staging folder is private to its owner (0700 whatever the umask, in
// a parent no one else may write), so another local user can neither replace
// nor add to what was verified, even where the archive gave its files wide
// modes; a parent folder of another user's is refused.
TEST_F(UpdaterStaging, TheStagingFolderIsPrivateToItsOwner) {
  // The application's folder as an earlier version made it, open to all.
  std::filesystem::create_directories(world.stagingFolder.parent_path());
  chmod(world.stagingFolder.parent_path().c_str(), 0755);
  const mode_t saved = umask(0);
  const auto zip = archive(versionString("42"), {}, [](const std::filesystem::path& app) {
    chmod((app / "Contents" / "Resources" / "main.jsbundle").c_str(), 0666);
    chmod((app / "Contents" / "Resources").c_str(), 0777);
  });
  EXPECT_EQ(stage(zip, 42), (std::vector<std::string>{"Tolvarin.app", "build"}));
  umask(saved);
  struct stat info {};
  ASSERT_EQ(lstat(world.stagingFolder.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0700u);
  EXPECT_EQ(info.st_uid, geteuid());
  ASSERT_EQ(lstat(world.stagingFolder.parent_path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 022, 0u);

  if (geteuid() != 0) GTEST_SKIP() << "another user's attempts need root to switch user";
  const uid_t other = 47103;
  // Folders above it that anyone may pass through, as a home folder may be.
  for (auto folder = world.caches; folder != world.root.path().parent_path(); folder = folder.parent_path()) {
    chmod(folder.c_str(), 0755);
  }
  EXPECT_EQ(attemptsThatSucceedAs(other, world.stagingFolder), 0);
  EXPECT_EQ(updater->readyBuild(), 42);
  EXPECT_EQ(TolvarinMacUpdater::spawn(TOLVARIN_CODESIGN_TOOL,
                                      {"--verify", "--deep", "--strict", "-R=" + updater->requirement(),
                                       (world.stagingFolder / "Tolvarin.app").string()},
                                      true),
            0);

  // A caches folder anyone may write, where another user made the
  // application's folder first: nothing is staged into it.
  std::filesystem::remove_all(world.caches);
  std::filesystem::create_directories(world.caches / "com.tolvarin.mac");
  chmod(world.caches.c_str(), 01777);
  ASSERT_EQ(chown((world.caches / "com.tolvarin.mac").c_str(), other, other), 0);
  EXPECT_EQ(stage(archive(versionString("42")), 42), std::vector<std::string>{});
  EXPECT_FALSE(std::filesystem::exists(world.stagingFolder));
  EXPECT_EQ(updater->readyBuild(), 0);
}

// Power cuts: the staged bundle reaches the disk before the build marker
// that calls it staged: every file before the folder that holds it, every
// folder before its parent, the staging folder after the bundle, and all of
// it before the marker is renamed into place. Seen with strace attached to a
// process that stages.
TEST_F(UpdaterStaging, TheBundleIsFlushedFilesFirstBeforeTheBuildMarker) {
  const auto strace = systemCommand("strace");
  if (!strace) GTEST_SKIP() << "strace is not installed (scripts/bootstrap installs it)";
  const auto zip = archive(versionString("42"));
  const auto log = work.path() / "trace";

  const pid_t child = fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    for (int i = 0; i < 6000 && tracerPid() == 0; ++i) usleep(5000);
    if (tracerPid() == 0) _exit(77);
    updater->stage(zip, 42);
    _exit(0);
  }
  std::vector<std::string> arguments = {*strace,
                                        "-qq",
                                        "-y",
                                        "-e",
                                        "trace=fsync,fdatasync,rename,renameat,renameat2",
                                        "-o",
                                        log.string(),
                                        "-p",
                                        std::to_string(child)};
  std::vector<char*> argv;
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  pid_t tracer = 0;
  ASSERT_EQ(posix_spawn(&tracer, strace->c_str(), nullptr, nullptr, argv.data(), environ), 0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_EQ(waitpid(tracer, nullptr, 0), tracer);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 77) GTEST_SKIP() << "strace could not attach to a child process";
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_EQ(updater->readyBuild(), 42);

  const auto calls = readTrace(log);
  const auto app = world.stagingFolder / "Tolvarin.app";
  const auto marker = std::find_if(calls.begin(), calls.end(), [&](const TraceCall& call) {
    return call.paths.size() == 2 && call.paths[1] == (world.stagingFolder / "build").string();
  });
  ASSERT_NE(marker, calls.end()) << "the build marker was not renamed into place";
  // The position of the last flush of each path before the marker.
  std::map<std::string, size_t> flushedAt;
  for (auto call = calls.begin(); call != marker; ++call) {
    if (call->paths.size() == 1) flushedAt[call->paths[0]] = static_cast<size_t>(call - calls.begin());
  }
  std::vector<std::filesystem::path> items{app};
  for (const auto& entry : std::filesystem::recursive_directory_iterator(app)) {
    if (!entry.is_symlink()) items.push_back(entry.path());
  }
  EXPECT_GT(items.size(), 8u);
  for (const auto& item : items) {
    ASSERT_TRUE(flushedAt.count(item.string())) << item << " was not flushed before the marker";
    if (item != app) {
      ASSERT_TRUE(flushedAt.count(item.parent_path().string()));
      EXPECT_LT(flushedAt[item.string()], flushedAt[item.parent_path().string()])
          << item << " was flushed after its folder";
    }
  }
  ASSERT_TRUE(flushedAt.count(world.stagingFolder.string())) << "the staging folder was not flushed";
  EXPECT_LT(flushedAt[app.string()], flushedAt[world.stagingFolder.string()]);
}

// The whole way from the published manifest to the swapped bundle: a check
// downloads, verifies and stages a signed build over HTTPS, and quitting
// swaps it in without relaunch.
TEST_F(UpdaterStaging, CheckDownloadStageAndQuitSwapsTheNewBuildIn) {
  writeFile(world.appPath / "marker", "running");
  const auto zip = archive(versionString("42"));
  world.server->serveFile("/builds/Tolvarin-42.zip", zip);
  const std::string digest = *TolvarinMacUpdater::sha256OfFile(zip);
  world.server->serve(kManifestPath,
                      "{\"build\": 42, \"url\": \"" + world.server->url("/builds/Tolvarin-42.zip") +
                          "\", \"sha256\": \"" + digest + "\"}",
                      200, "application/json");
  auto environment = world.environment();
  environment.shell = "/bin/sh";
  auto running = world.make(std::move(environment));
  running->start();
  world.queue->runUntil(20);
  ASSERT_TRUE(world.queue->pumpUntil([&] { return !running->busy(); }, kPatience));
  EXPECT_EQ(entries(world.stagingFolder), (std::vector<std::string>{"Tolvarin.app", "build"}));
  EXPECT_EQ(running->readyBuild(), 42);

  // Further checks hold back while the build waits for its swap.
  world.queue->runUntil(21600);
  EXPECT_EQ(world.server->requestCount(kManifestPath), 1);

  world.center->post("ApplicationWillTerminateNotification");
  ASSERT_TRUE(eventually([&] { return !std::filesystem::exists(world.stagingFolder); }));
  EXPECT_FALSE(std::filesystem::exists(world.appPath / "marker")) << "the new bundle is in place";
  EXPECT_EQ(platform::PlistValue::dictionaryFromFile((world.appPath / "Contents" / "Info.plist").string())
                ->at("CFBundleVersion")
                .stringValue(),
            "42");
  EXPECT_FALSE(std::filesystem::exists(world.appPath.string() + ".old"));
  EXPECT_TRUE(world.exits.empty());
}

}  // namespace
