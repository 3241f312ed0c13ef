/* The peer of the launch benchmark: the least a program must do to run the
 * example bundle's root component with JavaScriptCore. It links only
 * libjavascriptcoregtk, gives the script console.log (to standard error),
 * an empty NativeModules and AppRegistry.registerComponent, evaluates the
 * bundle, then runs the component registered as "main".
 *
 * Usage: bench_minimal_jsc path/to/main.jsbundle */

#include <JavaScriptCore/JavaScript.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* The function last passed as the second argument of AppRegistry.registerComponent, kept protected
   from garbage collection; stays null when the bundle registers none. */
static JSObjectRef component;

/* Writes its arguments converted to strings, separated by spaces, then a newline, and flushes at
   once so a reader of the pipe sees each line as it is logged; a failed conversion returns early
   with the exception set and no newline. */
static JSValueRef logToStandardError(JSContextRef ctx, JSObjectRef function, JSObjectRef self, size_t count,
                                     const JSValueRef arguments[], JSValueRef* exception) {
  (void)function;
  (void)self;
  for (size_t i = 0; i < count; ++i) {
    JSStringRef text = JSValueToStringCopy(ctx, arguments[i], exception);
    if (!text) return JSValueMakeUndefined(ctx);
    size_t size = JSStringGetMaximumUTF8CStringSize(text);
    char* bytes = malloc(size);
    JSStringGetUTF8CString(text, bytes, size);
    fprintf(stderr, i ? " %s" : "%s", bytes);
    free(bytes);
    JSStringRelease(text);
  }
  fputc('\n', stderr);
  fflush(stderr);
  return JSValueMakeUndefined(ctx);
}

static JSValueRef registerComponent(JSContextRef ctx, JSObjectRef function, JSObjectRef self, size_t count,
                                    const JSValueRef arguments[], JSValueRef* exception) {
  (void)function;
  (void)self;
  /* The first argument, the name, is never looked at, so whichever component registers last is the
     one main runs. */
  if (count >= 2 && JSValueIsObject(ctx, arguments[1])) {
    component = JSValueToObject(ctx, arguments[1], exception);
    JSValueProtect(ctx, component);
  }
  return JSValueMakeUndefined(ctx);
}

static void setFunction(JSContextRef ctx, JSObjectRef object, const char* name, JSObjectCallAsFunctionCallback body) {
  /* The name string serves as both the function's name and the property key, and is released once
     both calls are done. */
  JSStringRef key = JSStringCreateWithUTF8CString(name);
  JSObjectSetProperty(ctx, object, key, JSObjectMakeFunctionWithCallback(ctx, key, body), kJSPropertyAttributeNone,
                      NULL);
  JSStringRelease(key);
}

static void setObject(JSContextRef ctx, JSObjectRef object, const char* name, JSObjectRef value) {
  JSStringRef key = JSStringCreateWithUTF8CString(name);
  JSObjectSetProperty(ctx, object, key, value, kJSPropertyAttributeNone, NULL);
  JSStringRelease(key);
}

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  FILE* file = fopen(argv[1], "rb");
  if (!file) return 2;
  fseek(file, 0, SEEK_END);
  long size = ftell(file);
  fseek(file, 0, SEEK_SET);
  char* source = malloc((size_t)size + 1);
  size_t got = fread(source, 1, (size_t)size, file);
  /* Terminated at the count actually read, so a short read still gives a valid C string. */
  source[got] = '\0';
  fclose(file);

  /* console, NativeModules and AppRegistry are all installed before the bundle is evaluated, so
     that the bundle's top-level code can already reach them. */
  JSGlobalContextRef ctx = JSGlobalContextCreate(NULL);
  JSObjectRef global = JSContextGetGlobalObject(ctx);
  JSObjectRef console = JSObjectMake(ctx, NULL, NULL);
  setFunction(ctx, console, "log", logToStandardError);
  setObject(ctx, global, "console", console);
  setObject(ctx, global, "NativeModules", JSObjectMake(ctx, NULL, NULL));
  JSObjectRef registry = JSObjectMake(ctx, NULL, NULL);
  setFunction(ctx, registry, "registerComponent", registerComponent);
  setObject(ctx, global, "AppRegistry", registry);

  JSStringRef script = JSStringCreateWithUTF8CString(source);
  JSValueRef exception = NULL;
  JSEvaluateScript(ctx, script, NULL, NULL, 1, &exception);
  JSStringRelease(script);
  free(source);
  /* Status is 1 whenever evaluation or the component's call throws; for example
     registerComponent('main', () => App) returns App, a function, which is then called with no
     arguments as the body. */
  int status = exception ? 1 : 0;
  if (!exception && component) {
    JSValueRef run = JSObjectCallAsFunction(ctx, component, NULL, 0, NULL, &exception);
    if (!exception && run && JSValueIsObject(ctx, run)) {
      JSObjectRef body = JSValueToObject(ctx, run, &exception);
      if (body && JSObjectIsFunction(ctx, body)) JSObjectCallAsFunction(ctx, body, NULL, 0, NULL, &exception);
    }
    if (exception) status = 1;
  }
  JSGlobalContextRelease(ctx);
  return status;
}
