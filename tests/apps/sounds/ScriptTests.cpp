// The sounds module as a script sees it: a real JavaScriptCore runtime
// makes its own instance, while the main queue and the audio device still
// run on the test's manual clock.

#include <future>
#include <thread>

#include "host/modules/ModuleProvider.h"
#include "host/script/ScriptHostFactory.h"
#include "host/script/ScriptHostFactoryDelegate.h"
#include "tests/apps/sounds/SoundsHarness.h"

using namespace platform;

namespace {

class SoundsOnlyProvider final : public host::ModuleProvider {
 public:
  std::vector<host::ModuleClass> getModuleClasses() const override {
    return {host::moduleClass<TolvarinSoundsModule>()};
  }
};

class BundleDelegate final : public host::ScriptHostFactoryDelegate {
 public:
  explicit BundleDelegate(std::string path) : path_(std::move(path)) {}
  std::optional<std::string> bundleURL() override { return path_; }

 private:
  std::string path_;
};

}  // namespace

// The module as the script sees it, in a real JavaScriptCore runtime: the
// main queue and the audio device still run on the test's manual clock.
class SoundsScript : public SoundsTest {
 protected:
  void SetUp() override {
    destroyModule();  // the script runtime makes its own instance
    const auto bundle = temp / "main.jsbundle";
    testing_support::writeFile(bundle, R"JS(
      globalThis.seen = [];
      const sounds = NativeModules.TolvarinSounds;
      sounds.addListener("onSoundState", (e) => seen.push(e.status + ":" + e.left));
      AppRegistry.registerComponent("main", () => () => null);
    )JS");
    delegate_ = std::make_shared<BundleDelegate>(bundle.string());
    factory_ = std::make_unique<host::ScriptHostFactory>(delegate_);
    factory_->setModuleProvider(std::make_shared<SoundsOnlyProvider>());
    factory_->setMainQueue(queue);
    runtime_ = factory_->startReactNative("main", nullptr, std::nullopt);
  }
  void TearDown() override {
    factory_->stop(runtime_);
    queue->drain();
  }

  // Evaluates source on the script thread, pumping the main queue meanwhile.
  host::Value evaluate(const std::string& source) {
    auto result = std::make_shared<std::promise<std::pair<bool, host::Value>>>();
    auto future = result->get_future();
    runtime_->evaluate(source, [result](bool ok, host::Value value) { result->set_value({ok, std::move(value)}); });
    EXPECT_TRUE(waitFor([&] { return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    auto [ok, value] = future.get();
    EXPECT_TRUE(ok) << (value.asString() ? *value.asString() : std::string());
    return value;
  }
  // The text a script expression evaluates to.
  std::string text(const std::string& expression) {
    auto value = evaluate(expression);
    return value.asString() ? *value.asString() : std::string("<not a string>");
  }
  // Waits until the script-side expression is true.
  bool scriptWaitsFor(const std::string& condition) {
    for (int i = 0; i < 500; ++i) {
      if (evaluate(condition) == host::Value(true)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  std::shared_ptr<BundleDelegate> delegate_;
  std::unique_ptr<host::ScriptHostFactory> factory_;
  std::shared_ptr<host::ScriptRuntime> runtime_;
};

TEST_F(SoundsScript, PlaysASessionFromALoopbackURLAndReportsItsEnd) {
  const auto url = serveSound("/s/rain.wav", 20);
  ASSERT_TRUE(scriptWaitsFor("typeof seen !== 'undefined'"));
  EXPECT_EQ(text("JSON.stringify(NativeModules.TolvarinSounds.state(), ['status', 'left', 'minutes', 'path'])"),
            R"({"status":"idle","left":0,"minutes":0,"path":""})");
  evaluate("NativeModules.TolvarinSounds.play('" + url + "', 20, 0, 'Rain', 0).then(v => globalThis.answer = v); 0");
  ASSERT_TRUE(scriptWaitsFor("globalThis.answer === true"));
  EXPECT_EQ(evaluate("NativeModules.TolvarinSounds.state().status"), host::Value("playing"));
  runFor(6);
  ASSERT_TRUE(scriptWaitsFor("seen.length === 2"));
  EXPECT_EQ(evaluate("seen.join(',')"), host::Value("playing:5000,idle:5000"));
  EXPECT_EQ(text("JSON.stringify(NativeModules.TolvarinSounds.state(), ['status', 'left', 'minutes', 'path'])"),
            R"({"status":"idle","left":5000,"minutes":0,"path":"/s/rain.wav"})");

  evaluate("NativeModules.TolvarinSounds.play('" + url + "', 20, 0, 'Rain', 0).then(v => globalThis.again = v); 0");
  ASSERT_TRUE(scriptWaitsFor("globalThis.again === true"));
  EXPECT_EQ(server->requestCount("/s/rain.wav"), 1) << "the second play is served from the cache";
}

TEST_F(SoundsScript, ArgumentsThatDoNotConvertAreRefusedByTheHost) {
  ASSERT_TRUE(scriptWaitsFor("typeof seen !== 'undefined'"));
  evaluate(R"JS(
    NativeModules.TolvarinSounds.play(5, 20, 1, "t", 0).then(() => globalThis.refused = "resolved",
                                                           () => globalThis.refused = "rejected");
    try { NativeModules.TolvarinSounds.warm(3); globalThis.warmThrew = false; }
    catch (e) { globalThis.warmThrew = e instanceof TypeError; }
    0)JS");
  ASSERT_TRUE(scriptWaitsFor("globalThis.refused !== undefined"));
  EXPECT_EQ(evaluate("globalThis.refused"), host::Value("rejected"));
  EXPECT_EQ(evaluate("globalThis.warmThrew"), host::Value(true));
}
