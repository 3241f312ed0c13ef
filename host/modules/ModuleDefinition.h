#pragma once

// What a native module declares to the host, built in this order: its module
// name, its module events, its create / destroy / becomes-active hooks, its
// synchronous functions and its asynchronous functions.
//
//   return host::ModuleDefinition()
//       .name("TolvarinChime")
//       .onCreate([this] { ... })
//       .function("playEffect", [this](const std::string& name) { return playEffect(name); })
//       .asyncFunction("set", [this](bool on, bool dark, host::Promise promise) { ... },
//                      host::RunQueue::main);
//
// A typed body declares its arguments by its parameter types:
//   bool, double, int64_t, std::string, std::vector<std::string>,
//   host::Object, host::StringMap, std::vector<host::StringMap>, host::Value
//   (any value), and std::optional<T> of those (an optional argument: null,
//   undefined or left out gives std::nullopt).
// A synchronous body returns anything host::Value is made from, or void
// (undefined). An asynchronous body takes a host::Promise as its last
// parameter and resolves it exactly once. Bodies may also be given untyped,
// as a list of argument types and a body over the converted values.
//
// Where bodies run: synchronous functions on the script thread; asynchronous
// functions on the host's serial queue, or on the main queue with
// RunQueue::main. Hooks run on the script thread: create before the first
// call reaches the module, destroy after the last. The host keeps the module
// alive while any of its bodies runs, so bodies may capture `this`.
//
// Building a definition is single-threaded; a finished one is read-only.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "host/modules/ArgumentType.h"
#include "host/modules/Promise.h"
#include "host/modules/Value.h"

namespace host {

enum class RunQueue {
  host,  // the host's serial queue for asynchronous functions
  main,  // the main queue
};

struct FunctionDefinition {
  using SyncBody = std::function<Value(const std::vector<Value>& arguments)>;
  using AsyncBody = std::function<void(const std::vector<Value>& arguments, Promise promise)>;

  std::string name;
  std::vector<ArgumentType> arguments;
  bool isAsync = false;
  RunQueue queue = RunQueue::host;  // asynchronous functions only
  SyncBody syncBody;
  AsyncBody asyncBody;
};

namespace detail {

template <typename T>
struct ArgumentTraits;

#define TV_HOST_ARGUMENT(T, KIND, EXTRACT)                             \
  template <>                                                          \
  struct ArgumentTraits<T> {                                           \
    static ArgumentType type() { return {ArgumentKind::KIND, false}; } \
    static T extract(const Value& v) { return EXTRACT; }               \
  };
TV_HOST_ARGUMENT(bool, boolean, v.asBool().value_or(false))
TV_HOST_ARGUMENT(double, number, v.asDouble().value_or(0))
TV_HOST_ARGUMENT(int64_t, int64, v.asInt64().value_or(0))
TV_HOST_ARGUMENT(std::string, string, v.asString() ? *v.asString() : std::string())
TV_HOST_ARGUMENT(std::vector<std::string>, stringArray, v.asStringArray().value_or(std::vector<std::string>{}))
TV_HOST_ARGUMENT(Object, object, v.asObject() ? *v.asObject() : Object{})
TV_HOST_ARGUMENT(StringMap, stringMap, v.asStringMap().value_or(StringMap{}))
TV_HOST_ARGUMENT(std::vector<StringMap>, stringMapArray, v.asStringMapArray().value_or(std::vector<StringMap>{}))
TV_HOST_ARGUMENT(Value, any, v)
#undef TV_HOST_ARGUMENT

template <typename T>
struct ArgumentTraits<std::optional<T>> {
  static ArgumentType type() { return {ArgumentTraits<T>::type().kind, true}; }
  static std::optional<T> extract(const Value& v) {
    if (v.isNullish()) return std::nullopt;
    return ArgumentTraits<T>::extract(v);
  }
};

template <typename F>
struct CallableTraits : CallableTraits<decltype(&std::decay_t<F>::operator())> {};
template <typename C, typename R, typename... A>
struct CallableTraits<R (C::*)(A...) const> {
  using Result = R;
  using Arguments = std::tuple<std::decay_t<A>...>;
};
template <typename C, typename R, typename... A>
struct CallableTraits<R (C::*)(A...)> {
  using Result = R;
  using Arguments = std::tuple<std::decay_t<A>...>;
};
template <typename R, typename... A>
struct CallableTraits<R (*)(A...)> {
  using Result = R;
  using Arguments = std::tuple<std::decay_t<A>...>;
};

template <typename Tuple, size_t... I>
std::vector<ArgumentType> argumentTypes(std::index_sequence<I...>) {
  return {ArgumentTraits<std::tuple_element_t<I, Tuple>>::type()...};
}

template <typename Tuple, typename F, size_t... I>
decltype(auto) invokeWith(F& f, const std::vector<Value>& args, std::index_sequence<I...>) {
  return f(ArgumentTraits<std::tuple_element_t<I, Tuple>>::extract(args[I])...);
}

template <typename Tuple, typename F, size_t... I>
void invokeAsyncWith(F& f, const std::vector<Value>& args, Promise promise, std::index_sequence<I...>) {
  f(ArgumentTraits<std::tuple_element_t<I, Tuple>>::extract(args[I])..., std::move(promise));
}

template <typename Tuple, size_t... I>
auto dropLast(std::index_sequence<I...>) -> std::tuple<std::tuple_element_t<I, Tuple>...>;

}  // namespace detail

class ModuleDefinition {
 public:
  ModuleDefinition& name(std::string moduleName);
  ModuleDefinition& events(std::vector<std::string> eventNames);
  ModuleDefinition& onCreate(std::function<void()> hook);
  ModuleDefinition& onDestroy(std::function<void()> hook);
  ModuleDefinition& onAppBecomesActive(std::function<void()> hook);

  // Untyped forms. A later function with the same name replaces the earlier.
  ModuleDefinition& function(std::string functionName, std::vector<ArgumentType> arguments,
                             FunctionDefinition::SyncBody body);
  ModuleDefinition& asyncFunction(std::string functionName, std::vector<ArgumentType> arguments,
                                  FunctionDefinition::AsyncBody body, RunQueue queue = RunQueue::host);

  // Typed forms: argument types from the body's parameter types.
  template <typename F>
  ModuleDefinition& function(std::string functionName, F body) {
    using Traits = detail::CallableTraits<F>;
    using Args = typename Traits::Arguments;
    constexpr size_t count = std::tuple_size_v<Args>;
    auto types = detail::argumentTypes<Args>(std::make_index_sequence<count>());
    return function(std::move(functionName), std::move(types),
                    [body = std::move(body)](const std::vector<Value>& args) mutable -> Value {
                      if constexpr (std::is_void_v<typename Traits::Result>) {
                        detail::invokeWith<Args>(body, args, std::make_index_sequence<count>());
                        return Value::undefined();
                      } else {
                        return Value(detail::invokeWith<Args>(body, args, std::make_index_sequence<count>()));
                      }
                    });
  }

  template <typename F>
  ModuleDefinition& asyncFunction(std::string functionName, F body, RunQueue queue = RunQueue::host) {
    using Traits = detail::CallableTraits<F>;
    using All = typename Traits::Arguments;
    constexpr size_t all = std::tuple_size_v<All>;
    static_assert(all >= 1 && std::is_same_v<std::tuple_element_t<all - 1, All>, Promise>,
                  "an asynchronous function takes a host::Promise as its last parameter");
    using Args = decltype(detail::dropLast<All>(std::make_index_sequence<all - 1>()));
    auto types = detail::argumentTypes<Args>(std::make_index_sequence<all - 1>());
    return asyncFunction(
        std::move(functionName), std::move(types),
        [body = std::move(body)](const std::vector<Value>& args, Promise promise) mutable {
          detail::invokeAsyncWith<Args>(body, args, std::move(promise), std::make_index_sequence<all - 1>());
        },
        queue);
  }

  const std::string& moduleName() const { return name_; }
  const std::vector<std::string>& eventNames() const { return events_; }
  bool listsEvent(const std::string& eventName) const;
  const std::function<void()>& createHook() const { return onCreate_; }
  const std::function<void()>& destroyHook() const { return onDestroy_; }
  const std::function<void()>& becomesActiveHook() const { return onAppBecomesActive_; }
  // Every function, synchronous and asynchronous, in declaration order.
  const std::vector<FunctionDefinition>& functions() const { return functions_; }
  const FunctionDefinition* findFunction(const std::string& functionName) const;

 private:
  void add(FunctionDefinition function);

  std::string name_;
  std::vector<std::string> events_;
  std::function<void()> onCreate_;
  std::function<void()> onDestroy_;
  std::function<void()> onAppBecomesActive_;
  std::vector<FunctionDefinition> functions_;
};

}  // namespace host
