/*
 * Starts a program as a child process with posix_spawn and waits for it to finish. The child gets
 * the test's own environment and standard streams, and argv[0] is the program path.
 */
#include "tests/tools/support/RunTool.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>

extern char** environ;

namespace tools_test {

int runTool(const std::string& program, const std::vector<std::string>& arguments) {
  // posix_spawn takes non-const char pointers, so the strings are copied into storage that stays
  // alive until the spawn call.
  std::vector<std::string> copies;
  copies.push_back(program);
  copies.insert(copies.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (auto& copy : copies) argv.push_back(copy.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  // posix_spawn does not search PATH, so the program must be given as a path.
  if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  // A wait cut short by a signal (EINTR) is retried, and any other failure gives -1.
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  if (!WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

}  // namespace tools_test
