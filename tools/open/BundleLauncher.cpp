/*
 * Finds a bundle's executable and starts it detached. executableName reads Contents/Info.plist
 * whole and takes its CFBundleExecutable; executableOf checks that name is a plain file name and
 * that Contents/Linux holds it as a regular, executable file; launch spawns that file in a new
 * session with standard streams on /dev/null. Each failure fills the caller's error string.
 */
#include "tools/open/BundleLauncher.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "platform/foundation/PlistValue.h"

extern char** environ;

namespace tools {
namespace {

namespace fs = std::filesystem;

// On any failure, including a root that is not a dictionary or a missing key, the reason goes to
// error and nothing is returned.
std::optional<std::string> executableName(const fs::path& infoPlist, std::string& error) {
  std::ifstream in(infoPlist, std::ios::binary);
  if (!in) {
    error = "cannot read " + infoPlist.string();
    return std::nullopt;
  }
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto root = platform::PlistValue::fromBytes(bytes);
  if (!root) {
    error = infoPlist.string() + " is not a property list";
    return std::nullopt;
  }
  std::optional<std::string> name;
  if (const auto* info = root->dictionaryValue()) {
    if (auto found = info->find("CFBundleExecutable"); found != info->end()) name = found->second.stringValue();
  }
  if (!name) error = infoPlist.string() + " names no CFBundleExecutable";
  return name;
}

}  // namespace

std::optional<fs::path> BundleLauncher::executableOf(const fs::path& bundle, std::string& error) {
  std::error_code ignored;
  // Errors from absolute and is_directory are ignored, so an unresolvable path simply fails the
  // folder check.
  fs::path root = fs::absolute(bundle, ignored);
  if (!fs::is_directory(root, ignored)) {
    error = bundle.string() + " is not a bundle folder";
    return std::nullopt;
  }
  auto name = executableName(root / "Contents/Info.plist", error);
  if (!name) return std::nullopt;
  // Only a plain name is joined, so the result stays inside Contents/Linux.
  if (name->empty() || *name == "." || *name == ".." || name->find('/') != std::string::npos) {
    error = "CFBundleExecutable \"" + *name + "\" is not a file name";
    return std::nullopt;
  }
  fs::path executable = root / "Contents/Linux" / *name;
  struct stat info;
  // stat follows links, so a link to a regular executable file passes.
  if (stat(executable.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || access(executable.c_str(), X_OK) != 0) {
    error = executable.string() + " is not an executable file";
    return std::nullopt;
  }
  return executable;
}

LaunchResult BundleLauncher::launch(const fs::path& bundle) {
  LaunchResult result;
  auto executable = executableOf(bundle, result.error);
  if (!executable) return result;

  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // Closes every descriptor from 3 up in the child.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);

  std::string program = executable->string();
  // The program gets only its own path as argv[0] and inherits the caller's environment.
  std::vector<char*> argv{program.data(), nullptr};
  pid_t pid = 0;
  int status = posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (status != 0) {
    // posix_spawn returns its error number instead of setting errno.
    result.error = "cannot start " + program + ": " + std::string(strerror(status));
    return result;
  }
  result.ok = true;
  result.pid = pid;
  return result;
}

}  // namespace tools
