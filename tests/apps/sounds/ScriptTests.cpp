// The sounds module as a script sees it: a real JavaScriptCore runtime
// makes its own instance, while the main queue and the audio device still
// run on the test's manual clock.

#include <optional>
#include <thread>

#include "tests/apps/sounds/SoundsHarness.h"
#include "tests/apps/support/ModuleHarness.h"

class SoundsScript : public SoundsTest {
 protected:
  void SetUp() override {
    destroyModule();  // the script runtime makes its own instance
    script.emplace(std::vector<host::ModuleClass>{host::moduleClass<TolvarinSoundsModule>()}, queue);
    script->start(R"JS(
      globalThis.seen = [];
      NativeModules.TolvarinSounds.addListener("onSoundState", (e) => seen.push(e.status + ":" + e.left));
    )JS");
  }
  void TearDown() override {
    script.reset();
    queue->drain();
  }

  // The text a script expression evaluates to.
  std::string text(const std::string& expression) {
    auto value = script->evaluate(expression);
    return value.asString() ? *value.asString() : std::string("<not a string>");
  }
  // The session's state as JSON, keys in a fixed order.
  std::string stateText() {
    return text("JSON.stringify(NativeModules.TolvarinSounds.state(), ['status', 'left', 'minutes', 'path'])");
  }
  // Waits (wall time, main queue pumped) until the script-side expression is true.
  bool scriptWaitsFor(const std::string& condition) {
    for (int i = 0; i < 500; ++i) {
      if (script->evaluate(condition) == host::Value(true)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  std::optional<apps_testing::ScriptHarness> script;
};

TEST_F(SoundsScript, PlaysASessionFromALoopbackURLAndReportsItsEnd) {
  const auto url = serveSound("/s/rain.wav", 20);
  EXPECT_EQ(stateText(), R"({"status":"idle","left":0,"minutes":0,"path":""})");
  const std::string play = "NativeModules.TolvarinSounds.play('" + url + "', 20, 0, 'Rain', 0)";
  EXPECT_EQ(script->await(play), host::Value(true));
  EXPECT_EQ(text("NativeModules.TolvarinSounds.state().status"), "playing");
  runFor(6);
  ASSERT_TRUE(scriptWaitsFor("seen.length === 2"));
  EXPECT_EQ(text("seen.join(',')"), "playing:5000,idle:5000");
  EXPECT_EQ(stateText(), R"({"status":"idle","left":5000,"minutes":0,"path":"/s/rain.wav"})");

  EXPECT_EQ(script->await(play), host::Value(true));
  EXPECT_EQ(server->requestCount("/s/rain.wav"), 1) << "the second play is served from the cache";
}

TEST_F(SoundsScript, ArgumentsThatDoNotConvertAreRefusedByTheHost) {
  const auto refused = script->await("NativeModules.TolvarinSounds.play(5, 20, 1, 't', 0)");
  EXPECT_NE(refused.find("rejected"), nullptr) << "a number is not a URL";
  EXPECT_EQ(script->evaluate(R"JS(
    (() => { try { NativeModules.TolvarinSounds.warm(3); return false; } catch (e) { return e instanceof TypeError; } })()
  )JS"),
            host::Value(true));
}
