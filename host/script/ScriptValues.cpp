/*
 * Converts text between UTF-8 and the engine's UTF-16 strings, and turns host Value trees into
 * JavaScriptCore values by recursing through arrays and objects. UTF-8 is decoded byte by byte,
 * and each malformed sequence becomes U+FFFD. UTF-16 is encoded back, and lone surrogates are kept
 * unless the text is meant for output. The exception and error helpers are built on
 * describeForOutput, toJS and getProperty.
 */
#include "host/script/ScriptValues.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <vector>

namespace host::script {

namespace {

// UTF-8 to UTF-16; every malformed sequence becomes U+FFFD.
std::u16string utf8ToUtf16(const std::string& in) {
  // One byte never yields more than one UTF-16 unit (a four-byte sequence gives two), so the input
  // size is an upper bound.
  std::u16string out;
  out.reserve(in.size());
  size_t i = 0;
  const size_t n = in.size();
  auto byte = [&](size_t k) { return static_cast<unsigned char>(in[k]); };
  while (i < n) {
    unsigned char c = byte(i);
    uint32_t cp;
    size_t len;
    // The lead byte sets the length and its payload bits; for example 0xE2 gives len 3 and cp 0x2.
    if (c < 0x80) {
      cp = c;
      len = 1;
    } else if ((c & 0xE0) == 0xC0) {
      cp = c & 0x1F;
      len = 2;
    } else if ((c & 0xF0) == 0xE0) {
      cp = c & 0x0F;
      len = 3;
    } else if ((c & 0xF8) == 0xF0) {
      cp = c & 0x07;
      len = 4;
    } else {
      // A stray continuation byte or a lead byte from 0xF8 up becomes one U+FFFD and consumes only
      // itself.
      out.push_back(0xFFFD);
      ++i;
      continue;
    }
    // A sequence cut off by the end fails here; each valid continuation adds six bits.
    bool ok = i + len <= n;
    for (size_t k = 1; ok && k < len; ++k) {
      if ((byte(i + k) & 0xC0) != 0x80)
        ok = false;
      else
        cp = (cp << 6) | (byte(i + k) & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are malformed.
    static const uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    // kMin is indexed by length: C0 80 decodes to 0, below kMin[2] = 0x80, so this overlong NUL is
    // rejected.
    if (ok && (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) ok = false;
    // Only the lead byte is consumed, so the bytes after it are read again as new leads: E2 82 41
    // gives U+FFFD, U+FFFD, 'A'.
    if (!ok) {
      out.push_back(0xFFFD);
      ++i;
      continue;
    }
    // Above the BMP a surrogate pair is written: U+1F600 minus 0x10000 is 0xF600, giving 0xD83D
    // (0xF600 >> 10 is 0x3D) and 0xDE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
    i += len;
  }
  return out;
}

// Writes one code point as 1 to 4 bytes; for example 0xE9 gives C3 A9. A surrogate value takes the
// three-byte branch, which is how utf16ToUtf8 keeps a lone surrogate.
void appendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

}  // namespace

JSStringRef makeJSString(const std::string& utf8) {
  std::u16string utf16 = utf8ToUtf16(utf8);
  // The length is passed explicitly, so embedded NUL characters are kept.
  return JSStringCreateWithCharacters(reinterpret_cast<const JSChar*>(utf16.data()), utf16.size());
}

std::string utf16ToUtf8(const char16_t* chars, size_t length, bool forOutput) {
  std::string out;
  out.reserve(length);
  size_t i = 0;
  while (i < length) {
    // Most script text is ASCII: copy runs of it at once.
    size_t run = i;
    while (run < length && chars[run] < 0x80) ++run;
    // After an ASCII run, i either reaches the end or points at a non-ASCII unit, which the code
    // below encodes.
    if (run > i) {
      size_t at = out.size();
      out.resize(at + (run - i));
      for (size_t k = i; k < run; ++k) out[at + k - i] = static_cast<char>(chars[k]);
      i = run;
      if (i == length) break;
    }
    uint32_t c = chars[i];
    // A high surrogate followed by a low one is joined and both are consumed: D83D DE00 gives
    // 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, written as four bytes.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < length && chars[i + 1] >= 0xDC00 && chars[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (chars[i + 1] - 0xDC00);
      ++i;
    } else if (forOutput && c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    appendUtf8(out, c);
    ++i;
  }
  return out;
}

std::string toUTF8(JSStringRef string) {
  // Uses the default forOutput = false, so a lone surrogate survives as its three-byte form.
  return utf16ToUtf8(reinterpret_cast<const char16_t*>(JSStringGetCharactersPtr(string)), JSStringGetLength(string));
}

// int64 values become doubles, so values past 2^53 lose precision. Arrays and objects are
// converted recursively, and each temporary JSStringRef is released once it has been used.
JSValueRef toJS(JSContextRef ctx, const Value& value) {
  struct Visitor {
    JSContextRef ctx;
    JSValueRef operator()(const Undefined&) const { return JSValueMakeUndefined(ctx); }
    JSValueRef operator()(const Null&) const { return JSValueMakeNull(ctx); }
    JSValueRef operator()(bool b) const { return JSValueMakeBoolean(ctx, b); }
    JSValueRef operator()(double d) const { return JSValueMakeNumber(ctx, d); }
    JSValueRef operator()(int64_t i) const { return JSValueMakeNumber(ctx, static_cast<double>(i)); }
    JSValueRef operator()(const std::string& s) const {
      JSStringRef js = makeJSString(s);
      JSValueRef v = JSValueMakeString(ctx, js);
      JSStringRelease(js);
      return v;
    }
    JSValueRef operator()(const Array& a) const {
      std::vector<JSValueRef> elements;
      elements.reserve(a.size());
      for (const auto& e : a) elements.push_back(toJS(ctx, e));
      return JSObjectMakeArray(ctx, elements.size(), elements.data(), nullptr);
    }
    JSValueRef operator()(const Object& o) const {
      JSObjectRef object = JSObjectMake(ctx, nullptr, nullptr);
      for (const auto& [k, v] : o) {
        JSStringRef name = makeJSString(k);
        JSObjectSetProperty(ctx, object, name, toJS(ctx, v), kJSPropertyAttributeNone, nullptr);
        JSStringRelease(name);
      }
      return object;
    }
  };
  return std::visit(Visitor{ctx}, value.storage());
}

std::string describe(JSContextRef ctx, JSValueRef value) {
  JSValueRef exception = nullptr;
  JSStringRef s = JSValueToStringCopy(ctx, value, &exception);
  // A null copy means the conversion threw; the thrown value is dropped and the answer is "".
  if (!s) return std::string();
  std::string text = toUTF8(s);
  JSStringRelease(s);
  return text;
}

namespace {

// Like describe(), for text that is printed: valid UTF-8 throughout.
std::string describeForOutput(JSContextRef ctx, JSValueRef value) {
  JSValueRef exception = nullptr;
  JSStringRef s = JSValueToStringCopy(ctx, value, &exception);
  if (!s) return std::string();
  std::string text = utf16ToUtf8(reinterpret_cast<const char16_t*>(JSStringGetCharactersPtr(s)), JSStringGetLength(s),
                                 /*forOutput=*/true);
  JSStringRelease(s);
  return text;
}

}  // namespace

std::string describeException(JSContextRef ctx, JSValueRef exception) {
  std::string text = describeForOutput(ctx, exception);
  if (!JSValueIsObject(ctx, exception)) return text;
  JSObjectRef object = JSValueToObject(ctx, exception, nullptr);
  JSValueRef stack = getProperty(ctx, object, "stack");
  if (JSValueIsString(ctx, stack)) {
    std::string trace = describeForOutput(ctx, stack);
    if (!trace.empty()) return text + "\n" + trace;
  }
  // A parse error, or an error whose stack is gone: the engine still
  // records where it happened.
  JSValueRef line = getProperty(ctx, object, "line");
  if (!JSValueIsNumber(ctx, line)) return text;
  JSValueRef url = getProperty(ctx, object, "sourceURL");
  // Without a string sourceURL the place is empty, as in "    at :12".
  std::string place = JSValueIsString(ctx, url) ? describeForOutput(ctx, url) : std::string();
  char number[32];
  std::snprintf(number, sizeof number, "%.0f", JSValueToNumber(ctx, line, nullptr));
  return text + "\n    at " + place + ":" + number;
}

JSObjectRef makeError(JSContextRef ctx, const std::string& message, bool typeError) {
  JSValueRef argument = toJS(ctx, Value(message));
  // TypeError is looked up on the global object. If it is not an object, or the construction gives
  // null, a plain Error is made instead.
  if (typeError) {
    JSObjectRef global = JSContextGetGlobalObject(ctx);
    JSValueRef constructor = getProperty(ctx, global, "TypeError");
    if (JSValueIsObject(ctx, constructor)) {
      JSObjectRef made =
          JSObjectCallAsConstructor(ctx, JSValueToObject(ctx, constructor, nullptr), 1, &argument, nullptr);
      if (made) return made;
    }
  }
  return JSObjectMakeError(ctx, 1, &argument, nullptr);
}

JSValueRef getProperty(JSContextRef ctx, JSObjectRef object, const char* name) {
  // The name is a NUL-terminated C string, and the temporary JSString is released after the
  // lookup.
  JSStringRef js = JSStringCreateWithUTF8CString(name);
  JSValueRef value = JSObjectGetProperty(ctx, object, js, nullptr);
  JSStringRelease(js);
  return value;
}

void setProperty(JSContextRef ctx, JSObjectRef object, const char* name, JSValueRef value,
                 JSPropertyAttributes attributes) {
  JSStringRef js = JSStringCreateWithUTF8CString(name);
  JSObjectSetProperty(ctx, object, js, value, attributes, nullptr);
  JSStringRelease(js);
}

}  // namespace host::script
