#pragma once

// A module: a shared library the program opens the first time it needs what
// the library brings (FFmpeg, libvips...), so that launching does not load it.
//
// The application bundle carries modules in Contents/Frameworks, beside the
// executable's Contents/Linux; programs run from the build tree (tests,
// benchmarks) find them where the build put them. A module once opened is
// never closed: what it made may be anywhere until the process ends.
//
// Thread rules: findSymbol may be called from any thread; callers open a
// module once (a function-local static) and keep what they found.

#include <functional>

namespace platform {

class LoadableModule {
 public:
  // The address of symbol in the first module named fileName, looked for in
  // the bundle's Frameworks folder and then at buildPath, that opens, has the
  // symbol and, when accept is given, is accepted by it (a refused place is
  // passed over for the next). Null when no place answers.
  static void* findSymbol(const char* fileName, const char* buildPath, const char* symbol,
                          const std::function<bool(void*)>& accept = {});
};

}  // namespace platform
