#include "tools/exchange/ExchangeCommand.h"

#include <fcntl.h>
#include <stdio.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "tools/exchange/DiskFlush.h"

namespace tools {

namespace {

int usage() {
  std::fputs(
      "usage: exchange FIRST SECOND\n"
      "       exchange --flush PATH...\n"
      "       exchange --flush-tree PATH\n",
      stderr);
  return 2;
}

std::string folderOf(const std::string& path) {
  std::string folder = std::filesystem::path(path).parent_path().string();
  return folder.empty() ? "." : folder;
}

int exchange(const std::string& first, const std::string& second) {
  if (::renameat2(AT_FDCWD, first.c_str(), AT_FDCWD, second.c_str(), RENAME_EXCHANGE) != 0) {
    const int error = errno;
    std::fprintf(stderr, "exchange: %s and %s: %s\n", first.c_str(), second.c_str(), std::strerror(error));
    // EINVAL: the file system takes no exchange flag; ENOSYS: the kernel has
    // no renameat2; EOPNOTSUPP: a file system that says so. Nothing moved.
    if (error == EINVAL || error == ENOSYS || error == EOPNOTSUPP) return ExchangeCommand::kCannotExchange;
    return 1;
  }
  // The exchange is done; the folders that name the two are flushed so that
  // after a power cut it is either wholly there or not at all.
  const std::string firstFolder = folderOf(first);
  const std::string secondFolder = folderOf(second);
  bool flushed = DiskFlush::flushItem(firstFolder);
  if (secondFolder != firstFolder) flushed = DiskFlush::flushItem(secondFolder) && flushed;
  if (!flushed) {
    std::fprintf(stderr, "exchange: cannot flush the folders of %s and %s\n", first.c_str(), second.c_str());
    return 1;
  }
  return 0;
}

}  // namespace

int ExchangeCommand::run(const std::vector<std::string>& arguments) {
  if (arguments.empty()) return usage();
  if (arguments[0] == "--flush") {
    if (arguments.size() < 2) return usage();
    int status = 0;
    for (size_t i = 1; i < arguments.size(); ++i) {
      if (!DiskFlush::flushItem(arguments[i])) {
        std::fprintf(stderr, "exchange: cannot flush %s\n", arguments[i].c_str());
        status = 1;
      }
    }
    return status;
  }
  if (arguments[0] == "--flush-tree") {
    if (arguments.size() != 2 || arguments[1].empty()) return usage();
    if (DiskFlush::flushTree(arguments[1])) return 0;
    std::fprintf(stderr, "exchange: cannot flush %s\n", arguments[1].c_str());
    return 1;
  }
  if (arguments.size() != 2 || arguments[0].empty() || arguments[1].empty() || arguments[0].starts_with("--")) {
    return usage();
  }
  return exchange(arguments[0], arguments[1]);
}

}  // namespace tools
