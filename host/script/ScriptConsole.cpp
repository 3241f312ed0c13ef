/*
 * Installs the script `console`: a script source evaluated once yields a maker function, which is
 * called with two native callbacks, writeLine and steadyMilliseconds, and answers the console
 * object that install sets on the global object. Formatting, the group indent, timers and counters
 * all live in that closure; the native side only writes finished lines and reads a clock. Each
 * call formats its arguments under fresh per-line budgets (values visited, string characters,
 * depth, items per container) and tracks the containers being visited to print cycles, then emit
 * adds the prefix and group indent and hands one line to writeLine. The intrinsics the formatter
 * uses are captured when the maker runs and called through Reflect.apply, so a bundle that later
 * replaces prototype methods does not change what is printed.
 */
#include "host/script/ScriptConsole.h"

#include <chrono>
#include <cstdio>
#include <string>

#include "host/script/ScriptValues.h"

namespace host::script {

namespace {

// Made with (write, now): write(text) puts one line out, now() answers
// milliseconds on a steady clock. Answers the console object.
constexpr const char* kConsoleSource = R"JS((function (write, now) {
  'use strict';
  const isArray = Array.isArray, keys = Object.keys, apply = Reflect.apply, create = Object.create,
    E = Error, M = Map, St = Set, R = RegExp, D = Date, S = String, is = Object.is, isView = ArrayBuffer.isView,
    mapForEach = Map.prototype.forEach, setForEach = Set.prototype.forEach,
    mapSize = Object.getOwnPropertyDescriptor(Map.prototype, 'size').get,
    setSize = Object.getOwnPropertyDescriptor(Set.prototype, 'size').get,
    regexpText = RegExp.prototype.toString, dateText = Date.prototype.toISOString,
    symbolText = Symbol.prototype.toString, tag = Object.prototype.toString, stringValue = String.prototype.valueOf,
    charCode = String.prototype.charCodeAt, slice = String.prototype.slice, indexOf = String.prototype.indexOf,
    toFixed = Number.prototype.toFixed;
  const MAX_DEPTH = 6, MAX_ITEMS = 100, MAX_NODES = 10000, MAX_LENGTH = 1 << 20;
  const timers = create(null), counts = create(null);
  let indent = '', nodes = 0, room = 0, path = [];

  function cut(s, from, to) { return apply(slice, s, [from, to]); }
  function quote(s) {
    let text = s;
    let more = '';
    if (text.length > room) { text = cut(text, 0, room); more = '…'; }
    room -= text.length;
    let out = '"', from = 0;
    const n = text.length;
    for (let i = 0; i < n; i++) {
      const c = apply(charCode, text, [i]);
      if (c !== 34 && c !== 92 && c >= 32) continue;
      out += cut(text, from, i);
      from = i + 1;
      if (c === 34) out += '\\"';
      else if (c === 92) out += '\\\\';
      else if (c === 10) out += '\\n';
      else if (c === 13) out += '\\r';
      else if (c === 9) out += '\\t';
      else out += '\\u00' + (c >> 4) + '0123456789abcdef'[c & 15];
    }
    return out + cut(text, from, n) + more + '"';
  }
  function indented(text, by) {
    let out = '', from = 0;
    for (;;) {
      const at = apply(indexOf, text, ['\n', from]);
      if (at < 0) return out + cut(text, from, text.length);
      out += cut(text, from, at + 1) + by;
      from = at + 1;
    }
  }
  function read(object, key) {
    try { return object[key]; } catch (e) { return undefined; }
  }
  function errorText(v, top) {
    const name = read(v, 'name'), message = read(v, 'message');
    let text = typeof name === 'string' && name ? name : 'Error';
    if (typeof message === 'string' && message) text += ': ' + message;
    if (!top) return text;
    const stack = read(v, 'stack');
    if (typeof stack === 'string' && stack) return text + '\n    ' + indented(stack, '    ');
    const line = read(v, 'line'), url = read(v, 'sourceURL');
    if (typeof line === 'number') return text + '\n    at ' + (typeof url === 'string' ? url : '') + ':' + line;
    return text;
  }
  function items(count, shown) {
    return count > shown ? ',... ' + (count - shown) + ' more items' : '';
  }
  function format(v, depth, top) {
    switch (typeof v) {
      case 'string': return top ? v : quote(v);
      case 'number': return is(v, -0) ? '-0' : '' + v;
      case 'boolean': return v ? 'true' : 'false';
      case 'undefined': return 'undefined';
      case 'bigint': return '' + v + 'n';
      case 'symbol': return apply(symbolText, v, []);
      case 'function': {
        const name = read(v, 'name');
        return typeof name === 'string' && name ? '[Function: ' + name + ']' : '[Function]';
      }
    }
    if (v === null) return 'null';
    if (++nodes > MAX_NODES || room <= 0) return '…';
    for (let i = 0; i < path.length; i++) if (path[i] === v) return '[Circular]';
    try {
      if (v instanceof E || apply(tag, v, []) === '[object Error]') return errorText(v, top);
      if (v instanceof R) return apply(regexpText, v, []);
      if (v instanceof D) {
        try { return apply(dateText, v, []); } catch (e) { return 'Invalid Date'; }
      }
      if (v instanceof S) return quote(apply(stringValue, v, []));
      if (isView(v)) return apply(tag, v, []);
      if (depth >= MAX_DEPTH) return isArray(v) ? '[Array]' : '[Object]';
      path[path.length] = v;
      try {
        if (v instanceof M) {
          let out = '', count = 0;
          apply(mapForEach, v, [function (value, key) {
            if (count < MAX_ITEMS) out += (count ? ', ' : '') + format(key, depth + 1) + ' => ' + format(value, depth + 1);
            count++;
          }]);
          return 'Map(' + apply(mapSize, v, []) + ') {' + out + items(count, MAX_ITEMS) + '}';
        }
        if (v instanceof St) {
          let out = '', count = 0;
          apply(setForEach, v, [function (value) {
            if (count < MAX_ITEMS) out += (count ? ', ' : '') + format(value, depth + 1);
            count++;
          }]);
          return 'Set(' + apply(setSize, v, []) + ') {' + out + items(count, MAX_ITEMS) + '}';
        }
        if (isArray(v)) {
          const n = v.length, shown = n < MAX_ITEMS ? n : MAX_ITEMS;
          let out = '[';
          for (let i = 0; i < shown; i++) out += (i ? ',' : '') + format(read(v, i), depth + 1);
          return out + items(n, shown) + ']';
        }
        const names = keys(v), n = names.length, shown = n < MAX_ITEMS ? n : MAX_ITEMS;
        let out = '{';
        for (let i = 0; i < shown; i++) {
          out += (i ? ',' : '') + quote(names[i]) + ':' + format(read(v, names[i]), depth + 1);
        }
        return out + items(n, shown) + '}';
      } finally {
        path.length = path.length - 1;
      }
    } catch (e) {
      return '[unreadable]';
    }
  }
  function line(args, from) {
    // A getter read while formatting may print a line of its own: the outer
    // line's state is kept for it.
    const outerNodes = nodes, outerRoom = room, outerPath = path;
    nodes = 0;
    room = MAX_LENGTH;
    path = [];
    try {
      let text = '';
      for (let i = from; i < args.length; i++) text += (i > from ? ' ' : '') + format(args[i], 0, true);
      return text;
    } finally {
      nodes = outerNodes;
      room = outerRoom;
      path = outerPath;
    }
  }
  function emit(prefix, text) {
    write(indent + prefix + (indent ? indented(text, indent) : text));
  }
  function label(value) {
    return value === undefined ? 'default' : line([value], 0);
  }
  const console = {
    log(...args) { emit('', line(args, 0)); },
    info(...args) { emit('', line(args, 0)); },
    debug(...args) { emit('', line(args, 0)); },
    dir(...args) { emit('', line(args, 0)); },
    warn(...args) { emit('warn: ', line(args, 0)); },
    error(...args) { emit('error: ', line(args, 0)); },
    trace(...args) {
      let stack = '';
      try { stack = new E().stack; } catch (e) {}
      let text = 'Trace' + (args.length ? ': ' + line(args, 0) : '');
      if (typeof stack === 'string') {
        const at = apply(indexOf, stack, ['\n']);  // the first frame is this method
        if (at >= 0) text += '\n    ' + indented(cut(stack, at + 1, stack.length), '    ');
      }
      emit('error: ', text);
    },
    assert(condition, ...args) {
      if (!condition) emit('error: ', 'Assertion failed' + (args.length ? ': ' + line(args, 0) : ''));
    },
    group(...args) {
      if (args.length) emit('', line(args, 0));
      indent += '  ';
    },
    groupEnd() { indent = cut(indent, 2, indent.length); },
    time(name) {
      const key = label(name);
      if (key in timers) return emit('warn: ', 'Timer "' + key + '" already exists');
      timers[key] = now();
    },
    timeEnd(name) {
      const key = label(name);
      if (!(key in timers)) return emit('warn: ', 'Timer "' + key + '" does not exist');
      const ms = now() - timers[key];
      delete timers[key];
      emit('', key + ': ' + apply(toFixed, ms, [3]) + 'ms');
    },
    count(name) {
      const key = label(name);
      counts[key] = (counts[key] || 0) + 1;
      emit('', key + ': ' + counts[key]);
    },
    table(data) {
      if (typeof data !== 'object' || data === null) return emit('', line([data], 0));
      let rows = [];
      try { rows = keys(data); } catch (e) {}
      const shown = rows.length < MAX_ITEMS ? rows.length : MAX_ITEMS;
      nodes = 0;
      room = MAX_LENGTH;
      path = [data];
      let text = '';
      for (let i = 0; i < shown; i++) text += (i ? '\n' : '') + rows[i] + ': ' + format(read(data, rows[i]), 1);
      if (rows.length > shown) text += '\n... ' + (rows.length - shown) + ' more rows';
      emit('', text);
    },
  };
  return console;
}))JS";

// Native side of the closure's write(text): a missing or non-string first argument writes nothing
// and answers undefined.
JSValueRef writeLine(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t argc, const JSValueRef argv[], JSValueRef*) {
  if (argc < 1 || !JSValueIsString(ctx, argv[0])) return JSValueMakeUndefined(ctx);
  // The argument is already a string, so the copy runs no script conversion and needs no exception
  // slot.
  JSStringRef text = JSValueToStringCopy(ctx, argv[0], nullptr);
  // Converts from the code units and their count rather than from a NUL-terminated copy, so text
  // after an embedded NUL is kept: the 5-unit string "a\0bcd" gives 5 bytes plus the newline.
  std::string line = utf16ToUtf8(reinterpret_cast<const char16_t*>(JSStringGetCharactersPtr(text)),
                                 JSStringGetLength(text), /*forOutput=*/true);
  // The characters pointer belongs to text, so it is released only after the conversion has copied
  // them.
  JSStringRelease(text);
  // The script side emits one line per call without a terminator; the newline is added here.
  line.push_back('\n');
  // fwrite with the byte count writes embedded NUL bytes too, where a C-string write would stop at
  // the first one.
  std::fwrite(line.data(), 1, line.size(), stderr);
  return JSValueMakeUndefined(ctx);
}

// Milliseconds as a double since the steady clock's epoch, which wall-clock changes do not move;
// only differences mean anything, as in timeEnd, which subtracts two readings and prints three
// decimals, so 1.5 ms prints as "1.500ms".
JSValueRef steadyMilliseconds(JSContextRef ctx, JSObjectRef, JSObjectRef, size_t, const JSValueRef[], JSValueRef*) {
  auto since = std::chrono::steady_clock::now().time_since_epoch();
  return JSValueMakeNumber(ctx, std::chrono::duration<double, std::milli>(since).count());
}

}  // namespace

// Each step is checked before the next (evaluate the maker, make the natives, call the maker), and
// console is set only when all succeed, so any failure leaves the global object untouched and
// answers false.
bool ScriptConsole::install(JSContextRef ctx) {
  JSStringRef source = JSStringCreateWithUTF8CString(kConsoleSource);
  JSValueRef exception = nullptr;
  JSValueRef maker = JSEvaluateScript(ctx, source, nullptr, nullptr, 1, &exception);
  JSStringRelease(source);
  // An exception or a non-object result means the source did not evaluate to the maker.
  if (exception || !maker || !JSValueIsObject(ctx, maker)) return false;
  // Anonymous native functions; the closure receives them as write and now and puts neither on the
  // console object.
  JSValueRef natives[2] = {JSObjectMakeFunctionWithCallback(ctx, nullptr, &writeLine),
                           JSObjectMakeFunctionWithCallback(ctx, nullptr, &steadyMilliseconds)};
  // Called with no this value; the maker answers the console object it built.
  JSValueRef console =
      JSObjectCallAsFunction(ctx, JSValueToObject(ctx, maker, nullptr), nullptr, 2, natives, &exception);
  // The maker threw or answered nothing: console stays unset.
  if (exception || !console) return false;
  // Set on the global object itself, so scripts reach it by the bare name console.
  setProperty(ctx, JSContextGetGlobalObject(ctx), "console", console);
  return true;
}

}  // namespace host::script
