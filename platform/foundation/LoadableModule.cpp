/*
 * Finds a symbol by trying candidate library paths in order, opening each existing regular file
 * with dlopen and looking the symbol up in it.
 */
#include "platform/foundation/LoadableModule.h"

#include <dlfcn.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace platform {

void* LoadableModule::findSymbol(const char* fileName, const char* buildPath, const char* symbol,
                                 const std::function<bool(void*)>& accept) {
  std::vector<std::string> candidates;
  std::error_code error;
  auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
  // From Contents/Linux/exe, two parent_path steps reach Contents, giving
  // Contents/Frameworks/fileName; when /proc/self/exe cannot be read, only buildPath is tried.
  if (!error) candidates.push_back((executable.parent_path().parent_path() / "Frameworks" / fileName).string());
  candidates.push_back(buildPath);
  for (const auto& path : candidates) {
    if (!std::filesystem::is_regular_file(path, error)) continue;
    // Never closed: see the header.
    void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) continue;
    void* address = ::dlsym(module, symbol);
    // A symbol that accept refuses moves on to the next candidate.
    if (address && (!accept || accept(address))) return address;
  }
  return nullptr;
}

}  // namespace platform
