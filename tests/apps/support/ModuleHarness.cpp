/*
 * Provides two harnesses that drive modules from tests. RegistryHarness calls modules directly
 * through a host::ModuleRegistry. ScriptHarness starts a script runtime from a generated bundle
 * file and evaluates source in it. Each harness has a main queue and waits for asynchronous
 * results by pumping that queue for up to 10 seconds of wall time. Each destructor stops the
 * registry or runtime, releases it, and then drains the queue so that late work runs before the
 * main queue is cleared.
 */
#include "tests/apps/support/ModuleHarness.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <optional>

namespace apps_testing {

// The main queue is installed before the registry is made. Blocks the registry posts are collected
// in posted_ instead of being run; they run only in becomeActive.
RegistryHarness::RegistryHarness(std::vector<host::ModuleClass> classes)
    : main_(std::make_shared<platform::MainQueue>()), context_(std::make_shared<host::AppContext>()) {
  platform::MainQueue::setMain(main_);
  registry_ = host::ModuleRegistry::make(context_, classes, main_,
                                         [this](std::function<void()> block) { posted_.push_back(std::move(block)); });
  registry_->runCreateHooks();
}

RegistryHarness::~RegistryHarness() {
  stop();
  registry_.reset();
  main_->drain();
  platform::MainQueue::setMain(nullptr);
}

host::Value RegistryHarness::call(const std::string& module, const std::string& function,
                                  std::vector<host::Value> arguments) {
  auto result = registry_->callSync(module, function, arguments);
  EXPECT_TRUE(result.ok()) << module << "." << function << ": " << result.error;
  return result.value;
}

host::Value RegistryHarness::await(const std::string& module, const std::string& function,
                                   std::vector<host::Value> arguments) {
  auto settled = std::make_shared<std::promise<host::Value>>();
  auto future = settled->get_future();
  // A rejection is resolved as an object {rejected: message}, so the test gets a value either way.
  auto result = registry_->callAsync(
      module, function, arguments, [settled](host::Value v) { settled->set_value(std::move(v)); },
      [settled](std::string message) {
        settled->set_value(host::Value(host::Object{{"rejected", message}}));
      });
  EXPECT_TRUE(result.ok()) << module << "." << function << ": " << result.error;
  // Undefined is returned both when the registry refuses the call and when it does not settle
  // within 10 s.
  if (!result.ok()) return host::Value::undefined();
  bool done =
      main_->pumpUntil([&] { return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 10);
  EXPECT_TRUE(done) << module << "." << function << " did not settle";
  if (!done) return host::Value::undefined();
  return future.get();
}

std::string RegistryHarness::refusal(const std::string& module, const std::string& function,
                                     std::vector<host::Value> arguments) {
  auto definition = registry_->find(module);
  auto* f = definition ? definition->definition.findFunction(function) : nullptr;
  // Async functions are started through callAsync with callbacks that discard the outcome, because
  // only the error from starting the call is wanted.
  if (f && f->isAsync) {
    auto result = registry_->callAsync(
        module, function, arguments, [](host::Value) {}, [](std::string) {});
    return result.error;
  }
  return registry_->callSync(module, function, arguments).error;
}

void RegistryHarness::becomeActive() {
  registry_->applicationDidBecomeActive();
  // posted_ is moved out before running, so blocks posted while these run wait for the next call.
  // It is then cleared, since a moved-from vector has no guaranteed contents.
  auto blocks = std::move(posted_);
  posted_.clear();
  for (auto& block : blocks) block();
}

void RegistryHarness::stop() {
  // stopped_ keeps the destroy hooks to one run, even when a test stops and the destructor stops
  // again.
  if (stopped_) return;
  stopped_ = true;
  registry_->runDestroyHooks();
}

class ScriptHarness::Delegate final : public host::ScriptHostFactoryDelegate {
 public:
  std::optional<std::string> url;
  std::optional<std::string> bundleURL() override { return url; }
};

class ScriptHarness::Provider final : public host::ModuleProvider {
 public:
  std::vector<host::ModuleClass> classes;
  std::vector<host::ModuleClass> getModuleClasses() const override { return classes; }
};

// When a queue is passed in, it is shared with its owner; ownsMain_ keeps this harness from
// installing or clearing it.
ScriptHarness::ScriptHarness(std::vector<host::ModuleClass> classes, std::shared_ptr<platform::MainQueue> mainQueue)
    : main_(mainQueue ? mainQueue : std::make_shared<platform::MainQueue>()),
      delegate_(std::make_shared<Delegate>()),
      provider_(std::make_shared<Provider>()),
      ownsMain_(!mainQueue) {
  if (ownsMain_) platform::MainQueue::setMain(main_);
  provider_->classes = std::move(classes);
  factory_ = std::make_unique<host::ScriptHostFactory>(delegate_);
  factory_->setModuleProvider(provider_);
  factory_->setMainQueue(main_);
}

ScriptHarness::~ScriptHarness() {
  stop();
  factory_.reset();
  main_->drain();
  if (ownsMain_) platform::MainQueue::setMain(nullptr);
}

void ScriptHarness::start(const std::string& body) {
  auto path = dir_ / "main.jsbundle";
  // The bundle always registers a 'main' component first, matching the name passed to
  // startReactNative.
  testing_support::writeFile(path, "AppRegistry.registerComponent('main', () => () => {});\n" + body);
  delegate_->url = "file://" + path.string();
  runtime_ = factory_->startReactNative("main", nullptr, std::nullopt);
}

host::Value ScriptHarness::evaluate(const std::string& source) {
  auto settled = std::make_shared<std::promise<std::pair<bool, host::Value>>>();
  auto future = settled->get_future();
  runtime_->evaluate(source, [settled](bool ok, host::Value v) { settled->set_value({ok, std::move(v)}); });
  bool done =
      main_->pumpUntil([&] { return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 10);
  EXPECT_TRUE(done) << "evaluation did not finish: " << source;
  if (!done) return host::Value::undefined();
  auto [ok, value] = future.get();
  EXPECT_TRUE(ok) << source << " threw " << (value.asString() ? *value.asString() : std::string());
  return value;
}

host::Value ScriptHarness::await(const std::string& expression) {
  // Each call uses a new numbered global slot. The outcome is wrapped in {value: ...}, so a
  // resolved undefined still differs from "not settled", and a rejection becomes {rejected:
  // String(e)}. The trailing 0 gives the first evaluation a plain result.
  const std::string slot = "globalThis.__awaited" + std::to_string(++awaited_);
  evaluate(slot + " = undefined; Promise.resolve((() => " + expression + ")()).then(v => { " + slot +
           " = {value: v}; }, e => { " + slot + " = {value: {rejected: String(e)}}; }); 0");
  // Each evaluation is a round trip through the script thread (pumping the
  // main queue meanwhile), so the promise's reactions get their turn.
  host::Value box;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  do {
    // Reads null until the promise has settled, and stops after 10 s of wall time.
    box = evaluate(slot + " === undefined ? null : " + slot);
  } while (box.isNull() && std::chrono::steady_clock::now() < deadline);
  EXPECT_FALSE(box.isNull()) << expression << " did not settle";
  const host::Value* value = box.find("value");
  return value ? *value : host::Value::undefined();
}

void ScriptHarness::stop() {
  // runtime_ is null afterwards, so calling stop again does nothing.
  if (runtime_) factory_->stop(runtime_);
  runtime_.reset();
}

}  // namespace apps_testing
