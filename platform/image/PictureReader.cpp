#include "platform/image/PictureReader.h"

#include <dlfcn.h>

#include <filesystem>
#include <system_error>

namespace platform {

namespace {

constexpr const char* kModuleName = "libtolvarin_pictures.so";

// The application bundle carries the module in Contents/Frameworks, beside
// the executable's Contents/Linux; programs run from the build tree (tests,
// benchmarks) find it where the build put it.
PictureReader* load() {
  std::vector<std::string> candidates;
  std::error_code error;
  auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
  if (!error) candidates.push_back((executable.parent_path().parent_path() / "Frameworks" / kModuleName).string());
  candidates.push_back(TOLVARIN_PICTURE_READER_PATH);
  for (const auto& path : candidates) {
    if (!std::filesystem::is_regular_file(path, error)) continue;
    // Never closed: pictures and the library's state live until the process ends.
    void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) continue;
    auto entry = reinterpret_cast<PictureReader* (*)()>(::dlsym(module, "tolvarin_picture_reader"));
    if (auto* reader = entry ? entry() : nullptr) return reader;
  }
  return nullptr;
}

}  // namespace

PictureReader* PictureReader::shared() {
  static PictureReader* reader = load();
  return reader;
}

}  // namespace platform
