/*
 * Gives fuzz entry points a scratch folder private to this process. The folder is made on first
 * use by a function-local static and is removed, with everything in it, when static destructors
 * run at normal exit. writeInput and emptyFolder both resolve their names inside it: writeInput
 * truncates and rewrites one file, and emptyFolder removes and recreates one folder. Any failure
 * to make the folder, write the file or recreate the folder aborts the process, so a run never
 * goes on with a stale or partial input.
 */
#include "fuzz/support/ScratchFile.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <system_error>

namespace fuzz {
namespace {

struct Scratch {
  std::filesystem::path folder;
  Scratch() {
    const char* base = std::getenv("TMPDIR");
    // TMPDIR is used only when it is set, non-empty and absolute; a relative value such as "tmp"
    // falls back to /tmp.
    std::string pattern = std::string(base && *base == '/' ? base : "/tmp") + "/tolvarin-fuzz-XXXXXX";
    if (!mkdtemp(pattern.data())) {
      std::perror("mkdtemp");
      std::abort();
    }
    folder = pattern;
  }
  ~Scratch() {
    std::error_code error;
    std::filesystem::remove_all(folder, error);
  }
};

const std::filesystem::path& scratch() {
  static Scratch instance;
  return instance.folder;
}

}  // namespace

std::filesystem::path writeInput(const uint8_t* data, size_t size, const char* name) {
  const auto path = scratch() / name;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  out.close();
  if (!out) std::abort();
  return path;
}

std::filesystem::path emptyFolder(const char* name) {
  const auto path = scratch() / name;
  std::error_code error;
  std::filesystem::remove_all(path, error);
  std::filesystem::create_directory(path, error);
  if (error) std::abort();
  return path;
}

}  // namespace fuzz
