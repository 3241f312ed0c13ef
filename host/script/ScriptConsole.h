#pragma once

// The script's `console`, written to standard error.
//
// Methods: log, info, debug, dir, warn, error, trace, assert, group,
// groupEnd, time, timeEnd, count, table; warn, error, trace and failed
// asserts carry a "warn: " or "error: " prefix. Arguments print separated by
// spaces: strings as they are, other values in a short text form (objects
// and arrays JSON-like; Errors as "name: message" and their stack, or the
// place they were thrown when they have none; cycles as [Circular]; Map,
// Set, RegExp, Date, Symbol, BigInt and functions in their usual forms).
// What one call prints is bounded (depth, items per container, values
// visited, length), so printing a huge or self-similar value stays cheap,
// and a getter or Proxy trap that throws prints as [unreadable] instead of
// throwing. The text written is valid UTF-8 (a lone surrogate becomes
// U+FFFD) and whole (an embedded NUL does not end it).
//
// The methods and their state (groups, timers, counters) are script
// functions made from the realm's intrinsics before the bundle runs; only
// the final write and the clock are native.
//
// Thread rules: the context's script thread.

#include <JavaScriptCore/JavaScript.h>

namespace host::script {

class ScriptConsole {
 public:
  // Sets `console` on the context's global object. False when the context
  // refused it.
  static bool install(JSContextRef ctx);
};

}  // namespace host::script
