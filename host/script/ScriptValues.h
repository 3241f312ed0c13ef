#pragma once

// Conversion of script values to JavaScriptCore values, and the small
// string helpers the runtime needs. Strings go through UTF-16, so text with
// embedded NUL characters survives both ways; invalid UTF-8 becomes U+FFFD.
//
// Thread rules: only on the thread that uses ctx (the script thread).

#include <JavaScriptCore/JavaScript.h>

#include <string>

#include "host/modules/Value.h"

namespace host::script {

// A script value as a JavaScriptCore value (script values are read with
// ArgumentConverter). An int64 becomes a number.
JSValueRef toJS(JSContextRef ctx, const Value& value);

JSStringRef makeJSString(const std::string& utf8);  // the caller releases it
std::string toUTF8(JSStringRef string);
// UTF-16 units as UTF-8. A lone surrogate is kept, encoded like any other
// unit (bytes that are not valid UTF-8), so a module that needs exact text
// can refuse it; with forOutput it becomes U+FFFD instead, for text that
// leaves the process and must be valid UTF-8.
std::string utf16ToUtf8(const char16_t* units, size_t length, bool forOutput = false);
// The value's text as String(value) gives it ("" when that throws).
std::string describe(JSContextRef ctx, JSValueRef value);
// An exception's text with its stack, when it has one; without one, the
// place it was thrown or failed to parse ("sourceURL:line") when the engine
// recorded it. Made to be printed: a lone surrogate becomes U+FFFD.
std::string describeException(JSContextRef ctx, JSValueRef exception);

// A new Error or TypeError with message.
JSObjectRef makeError(JSContextRef ctx, const std::string& message, bool typeError = false);

JSValueRef getProperty(JSContextRef ctx, JSObjectRef object, const char* name);
void setProperty(JSContextRef ctx, JSObjectRef object, const char* name, JSValueRef value,
                 JSPropertyAttributes attributes = kJSPropertyAttributeNone);

}  // namespace host::script
