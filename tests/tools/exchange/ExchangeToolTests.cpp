// The exchange helper as the swap script runs it: two folders (or a folder
// and a file) trade places in one step; a missing item changes nothing;
// usage errors answer 2; and the flushes reach every file and folder of a
// tree, also one far deeper than the open-file limit.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/TempDir.h"
#include "tools/exchange/DiskFlush.h"
#include "tools/exchange/ExchangeCommand.h"

using testing_support::readFile;
using testing_support::TempDir;
using testing_support::writeFile;

namespace {

// Runs the built tool and answers its exit status (-1 for a signal).
int runTool(const std::vector<std::string>& arguments) {
  const pid_t child = fork();
  if (child == 0) {
    std::vector<char*> argv{const_cast<char*>(TOLVARIN_EXCHANGE_TOOL)};
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    execv(TOLVARIN_EXCHANGE_TOOL, argv.data());
    _exit(127);
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

TEST(ExchangeTool, TwoItemsTradePlaces) {
  TempDir dir;
  writeFile(dir / "Applications" / "Tolvarin.app" / "marker", "old");
  writeFile(dir / "Applications" / "Tolvarin.app.update-x" / "Tolvarin.app" / "marker", "new");
  const auto app = (dir / "Applications" / "Tolvarin.app").string();
  const auto beside = (dir / "Applications" / "Tolvarin.app.update-x" / "Tolvarin.app").string();
  EXPECT_EQ(runTool({beside, app}), 0);
  EXPECT_EQ(readFile(app + "/marker"), "new");
  EXPECT_EQ(readFile(beside + "/marker"), "old");

  // A folder and a file trade places too.
  writeFile(dir / "file", "a file");
  EXPECT_EQ(runTool({(dir / "file").string(), app}), 0);
  EXPECT_EQ(readFile(app), "a file");
  EXPECT_EQ(readFile(dir / "file" / "marker"), "new");
}

TEST(ExchangeTool, AMissingItemChangesNothing) {
  TempDir dir;
  writeFile(dir / "Tolvarin.app" / "marker", "old");
  EXPECT_EQ(runTool({(dir / "missing").string(), (dir / "Tolvarin.app").string()}), 1);
  EXPECT_EQ(runTool({(dir / "Tolvarin.app").string(), (dir / "missing").string()}), 1);
  EXPECT_EQ(readFile(dir / "Tolvarin.app" / "marker"), "old");
  EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
}

TEST(ExchangeTool, UsageErrorsAnswerTwo) {
  const std::vector<std::vector<std::string>> cases = {
      {},          {"one"},          {"one", "two", "three"},    {"", "two"},
      {"--flush"}, {"--flush-tree"}, {"--flush-tree", "a", "b"}, {"--other", "two"},
  };
  for (const auto& arguments : cases) {
    EXPECT_EQ(tools::ExchangeCommand::run(arguments), 2) << arguments.size();
  }
}

TEST(ExchangeTool, FlushesReachFilesAndFolders) {
  TempDir dir;
  writeFile(dir / "tree" / "a" / "b" / "file", "x");
  std::filesystem::create_symlink("/nonexistent", dir / "tree" / "a" / "dangling");
  EXPECT_EQ(runTool({"--flush", (dir / "tree").string(), (dir / "tree" / "a" / "b" / "file").string()}), 0);
  EXPECT_EQ(runTool({"--flush", (dir / "missing").string()}), 1);
  EXPECT_EQ(runTool({"--flush", (dir / "tree" / "a" / "dangling").string()}), 1);
  EXPECT_EQ(runTool({"--flush-tree", (dir / "tree").string()}), 0) << "a dangling link is passed over";
  EXPECT_EQ(runTool({"--flush-tree", (dir / "missing").string()}), 1);
}

// A chain of folders far deeper than the descriptors a process may hold:
// the walk keeps only a few open.
TEST(ExchangeTool, ATreeDeeperThanTheOpenFileLimitIsFlushed) {
  TempDir dir;
  std::filesystem::path deep = dir / "tree";
  for (int level = 0; level < 300; ++level) deep /= "d";
  std::filesystem::create_directories(deep);
  writeFile(deep / "file", "at the bottom");
  const pid_t child = fork();
  if (child == 0) {
    const rlimit limit{64, 64};
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(2);
    _exit(tools::DiskFlush::flushTree((dir / "tree").string()) ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
