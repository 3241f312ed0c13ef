// Script values crossing into native code: the input is read as JSON by
// JavaScriptCore (any value: nested arrays and objects, long strings, odd
// numbers) and converted to a native value and back.
#include <cstddef>
#include <cstdint>
#include <JavaScriptCore/JavaScript.h>

#include <string>

#include "host/script/ScriptValues.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static JSGlobalContextRef context = JSGlobalContextCreate(nullptr);
  JSStringRef text = host::script::makeJSString(std::string(reinterpret_cast<const char*>(data), size));
  JSValueRef value = JSValueMakeFromJSONString(context, text);
  JSStringRelease(text);
  if (value) (void)host::script::toJS(context, host::script::toValue(context, value));
  return 0;
}
