// Script values crossing into native code: the input is read as JSON by
// JavaScriptCore (any value: nested arrays and objects, long strings, odd
// numbers), walked as an any-value module argument and converted back.
#include <JavaScriptCore/JavaScript.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "host/script/ArgumentConverter.h"
#include "host/script/ScriptValues.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static JSGlobalContextRef context = JSGlobalContextCreate(nullptr);
  static host::script::ArgumentConverter* converter = [] {
    auto* made = new host::script::ArgumentConverter;
    if (!made->install(context)) __builtin_trap();
    return made;
  }();
  JSStringRef text = host::script::makeJSString(std::string(reinterpret_cast<const char*>(data), size));
  JSValueRef value = JSValueMakeFromJSONString(context, text);
  JSStringRelease(text);
  if (value) {
    if (const auto converted = converter->convertAny(context, value)) (void)host::script::toJS(context, *converted);
  }
  return 0;
}
