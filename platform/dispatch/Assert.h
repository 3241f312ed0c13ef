#pragma once

// Debug-build assertions for programming errors: wrong thread, a completion
// run twice, a broken invariant. Release builds compile them out; nothing here
// is used for input validation, which always answers in band.

#include <cstdio>
#include <cstdlib>

namespace platform::detail {
[[noreturn]] inline void assertionFailed(const char* expr, const char* message, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: assertion failed: %s (%s)\n", file, line, message, expr);
  std::abort();
}
}  // namespace platform::detail

#ifdef NDEBUG
#define TV_ASSERT(expr, message) ((void)0)
#else
#define TV_ASSERT(expr, message) \
  ((expr) ? (void)0 : ::platform::detail::assertionFailed(#expr, message, __FILE__, __LINE__))
#endif
