// Argument conversion at the script boundary, against the obvious
// alternative path, in the same JavaScriptCore context:
//   A: the host's conversion of one argument to its declared type
//      (ArgumentConverter, as a module call does it);
//   B: JSON.stringify of the same value, its text taken out of the engine
//      as UTF-8, parsed with nlohmann::json.
// Values: an array of 10^6 short strings (an array-of-strings parameter)
// and an object of 10^5 keys (an object parameter). Runs alternate A B A B;
// printed: each side's median and the median of the paired ratios A/B
// (at most 1.0 means the conversion is at least as fast as the JSON path).

#include <JavaScriptCore/JavaScript.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "host/script/ArgumentConverter.h"
#include "host/script/ScriptValues.h"

using namespace host;

namespace {

using Clock = std::chrono::steady_clock;

double millisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

struct Case {
  const char* name;
  const char* source;
  ArgumentType type;
  size_t expected;  // elements or keys, checked on every run
};

size_t sizeOf(const Value& v) {
  if (auto* a = v.asArray()) return a->size();
  if (auto* o = v.asObject()) return o->size();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
  JSGlobalContextRef ctx = JSGlobalContextCreate(nullptr);
  script::ArgumentConverter converter;
  if (!converter.install(ctx)) return 1;

  const Case cases[] = {
      {"array of 10^6 short strings",
       "Array.from({ length: 1e6 }, (_, i) => 'app-' + i)",
       {ArgumentKind::stringArray, false},
       1000000},
      {"object of 10^5 keys",
       "(() => { const o = {}; for (let i = 0; i < 1e5; i++) o['key' + i] = 'value-' + i; return o; })()",
       {ArgumentKind::object, false},
       100000},
  };
  for (const Case& c : cases) {
    JSStringRef source = script::makeJSString(c.source);
    JSValueRef value = JSEvaluateScript(ctx, source, nullptr, nullptr, 1, nullptr);
    JSStringRelease(source);
    JSValueProtect(ctx, value);

    auto runA = [&] {
      auto start = Clock::now();
      ConvertedArguments converted = converter.convert(ctx, "bench", 1, &value, {c.type});
      double ms = millisecondsSince(start);
      if (!converted.ok() || sizeOf(converted.values[0]) != c.expected) {
        std::fprintf(stderr, "conversion failed: %s\n", converted.error.c_str());
        std::exit(1);
      }
      return ms;
    };
    auto runB = [&] {
      auto start = Clock::now();
      JSStringRef json = JSValueCreateJSONString(ctx, value, 0, nullptr);
      std::string text(JSStringGetMaximumUTF8CStringSize(json), '\0');
      text.resize(JSStringGetUTF8CString(json, text.data(), text.size()) - 1);
      JSStringRelease(json);
      nlohmann::json parsed = nlohmann::json::parse(text);
      double ms = millisecondsSince(start);
      if (parsed.size() != c.expected) std::exit(1);
      return ms;
    };
    runA();  // warm both paths up
    runB();
    std::vector<double> a, b, ratios;
    for (int i = 0; i < rounds; ++i) {
      a.push_back(runA());
      b.push_back(runB());
      ratios.push_back(a.back() / b.back());
      JSGarbageCollect(ctx);
    }
    std::printf("%-28s conversion %8.1f ms   JSON.stringify+nlohmann %8.1f ms   ratio %.2f\n", c.name, median(a),
                median(b), median(ratios));
    JSValueUnprotect(ctx, value);
  }
  converter.release(ctx);
  JSGlobalContextRelease(ctx);
  return 0;
}
