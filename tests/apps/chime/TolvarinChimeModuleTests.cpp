/*
 * Tests that the chime module declares four synchronous functions, finds its sounds in the main
 * bundle, registers each found sound once with the shared SystemSounds, plays them, and releases
 * them on destroy. The fixture builds an application folder in a temporary directory and installs
 * it as the main bundle only when a test calls install(), after its sound files are written. The
 * fixture also points the shared audio engine at a virtual device that captures what is played.
 * registered() counts registrations made since setup, and onsets() reports the frames where
 * captured clicks begin. The last two tests use the built application instead, once as built and
 * once after a deep signing.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <set>

#include "apps/mobile/modules/tolvarin-chime/ios/TolvarinChimeModule.h"
#include "platform/audio/SystemSounds.h"
#include "platform/foundation/Bundle.h"
#include "tests/apps/support/ModuleHarness.h"
#include "tests/platform/audio/AudioFixtures.h"
#include "tests/support/TempDir.h"
#include "tests/tools/support/BundleFixture.h"
#include "tests/tools/support/RunTool.h"

using host::Value;
namespace fs = std::filesystem;

namespace {

// The seven effect names in the order effectNames() must return them; each effect's file is named
// "effect-<name>.wav", and the opening sound is "opening.wav".
const std::vector<std::string> kEffects = {"saved-a",    "saved-b",       "saved-c",          "sealed",
                                           "sealed-alt", "letter-opened", "letter-opened-alt"};

// An application bundle in a temporary folder, installed as the main bundle,
// on a virtual audio device.
class ChimeTest : public ::testing::Test {
 protected:
  // The Info.plist carries only a bundle identifier. The sound files are written later by each
  // test, before install().
  void SetUp() override {
    fs::create_directories(app() / "Contents" / "Resources");
    testing_support::writeFile(app() / "Contents" / "Info.plist",
                               R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict><key>CFBundleIdentifier</key><string>com.example.chime</string></dict></plist>)");
    // The engine is made shared and its device set capturing before any module exists, so every
    // sound played during the test lands in the captured buffer that onsets() reads.
    platform::AudioEngine::setShared(engine_.engine);
    engine_.device->setCapturing(true);
    // SystemSounds is shared by the whole process, so the count at setup is kept and registered()
    // reports only this test's registrations.
    registeredBefore_ = platform::SystemSounds::shared().registeredCount();
  }
  // Unsets both globals so a later test neither opens this test's temporary bundle nor plays into
  // its engine.
  void TearDown() override {
    platform::Bundle::setMainBundle(nullptr);
    platform::AudioEngine::setShared(nullptr);
  }

  fs::path app() const { return dir_ / "Test.app"; }
  fs::path resources() const { return app() / "Contents" / "Resources"; }
  fs::path chimeBundle() const { return resources() / "TolvarinChime.bundle"; }

  // A sound with a click at its first frame.
  void sound(const fs::path& path) {
    fs::create_directories(path.parent_path());
    // An ASSERT in a helper only returns from the helper, so a failed write is reported but the
    // calling test goes on.
    ASSERT_TRUE(audio_fixtures::writeClicks(path, 44100, 1, 2000));
  }
  // Installs the bundle as it is now.
  void install() { platform::Bundle::setMainBundle(platform::Bundle::bundleWithPath(app().string())); }

  // The difference from the count at setup; for example, 8 after all eight sounds register and 0
  // again once they are released.
  size_t registered() const { return platform::SystemSounds::shared().registeredCount() - registeredBefore_; }
  // Compared against the frames set with advanceToFrame just before each play call, so each onset
  // identifies which call produced it.
  std::vector<int64_t> onsets() const { return audio_fixtures::onsets(engine_.device->captured(), 2); }

  // A set, so the order in which effects are answered does not matter. A non-array answer records
  // a failure and yields an empty set, which then fails the comparison as well.
  static std::set<std::string> names(const Value& effects) {
    auto list = effects.asStringArray();
    EXPECT_TRUE(list.has_value());
    return list ? std::set<std::string>(list->begin(), list->end()) : std::set<std::string>{};
  }

  testing_support::TempDir dir_;
  audio_fixtures::VirtualEngine engine_;
  size_t registeredBefore_ = 0;
};

}  // namespace

// Reads only the definition, so the module is made with an empty context. The hooks run no create
// or destroy step here.
TEST_F(ChimeTest, DeclaresNameHooksAndFourSynchronousFunctionsInOrder) {
  TolvarinChimeModule module{std::weak_ptr<host::AppContext>()};
  auto definition = module.definition();
  EXPECT_EQ(definition.moduleName(), "TolvarinChime");
  EXPECT_TRUE(definition.createHook());
  EXPECT_TRUE(definition.destroyHook());
  EXPECT_FALSE(definition.becomesActiveHook());
  EXPECT_TRUE(definition.eventNames().empty());
  std::vector<std::string> functions;
  for (const auto& f : definition.functions()) {
    functions.push_back(f.name);
    EXPECT_FALSE(f.isAsync) << f.name;
  }
  // Checks the declaration order as well as the names.
  EXPECT_EQ(functions, (std::vector<std::string>{"isAvailable", "play", "effects", "playEffect"}));
  EXPECT_EQ(definition.findFunction("playEffect")->arguments,
            (std::vector<host::ArgumentType>{{host::ArgumentKind::string, false}}));
  EXPECT_EQ(TolvarinChimeModule::effectNames(), kEffects);
}

// Only the Info.plist exists here. Each function answers false or an empty array, including
// playEffect for every known name, and no sound is registered.
TEST_F(ChimeTest, WithNoSoundFilesNothingIsAvailableOrPlayable) {
  install();
  apps_testing::RegistryHarness harness({host::moduleClass<TolvarinChimeModule>()});
  EXPECT_EQ(harness.call("TolvarinChime", "isAvailable"), Value(false));
  EXPECT_EQ(harness.call("TolvarinChime", "play"), Value(false));
  EXPECT_EQ(harness.call("TolvarinChime", "effects"), Value(host::Array{}));
  for (const auto& name : kEffects) EXPECT_EQ(harness.call("TolvarinChime", "playEffect", {name}), Value(false));
  EXPECT_EQ(registered(), 0u);
}

// Eight files in the resource bundle: the opening sound plus the seven effects.
TEST_F(ChimeTest, RegistersEverySoundOncePlaysThemAndReleasesThemOnDestroy) {
  sound(chimeBundle() / "opening.wav");
  for (const auto& name : kEffects) sound(chimeBundle() / ("effect-" + name + ".wav"));
  install();
  apps_testing::RegistryHarness harness({host::moduleClass<TolvarinChimeModule>()});
  // The create hook registers on a thread of its own; the first call waits
  // for it to finish.
  EXPECT_EQ(harness.call("TolvarinChime", "isAvailable"), Value(true));
  // The eight is the opening sound plus seven effects; each is registered once.
  EXPECT_EQ(registered(), 8u);

  auto effects = harness.call("TolvarinChime", "effects");
  EXPECT_EQ(names(effects), std::set<std::string>(kEffects.begin(), kEffects.end()));
  // Compares the raw array size as well, because the set comparison above would hide a name
  // answered twice.
  EXPECT_EQ(effects.asStringArray()->size(), 7u) << "each name once";
  EXPECT_EQ(names(harness.call("TolvarinChime", "effects")), names(effects));

  // Playing at frame 100 and then at frame 5000 must yield onsets {100, 5000}. This shows each
  // call plays at once, at the engine's current frame.
  engine_.advanceToFrame(100);
  EXPECT_EQ(harness.call("TolvarinChime", "play"), Value(true));
  engine_.advanceToFrame(5000);
  EXPECT_EQ(harness.call("TolvarinChime", "playEffect", {"sealed"}), Value(true));
  engine_.advanceToFrame(10000);
  EXPECT_EQ(onsets(), (std::vector<int64_t>{100, 5000}));
  EXPECT_EQ(registered(), 8u) << "playing registers nothing";

  // Stopping the harness runs the destroy hook, which releases all eight registrations.
  harness.stop();
  EXPECT_EQ(registered(), 0u);
}

// Only the exact registered name plays. The near misses cover the file prefix, case changes, a
// trailing space, the empty string, the opening sound's name and an unknown word.
TEST_F(ChimeTest, EffectNamesMatchExactlyWithoutPrefixOrCaseFolding) {
  for (const auto& name : kEffects) sound(chimeBundle() / ("effect-" + name + ".wav"));
  install();
  apps_testing::RegistryHarness harness({host::moduleClass<TolvarinChimeModule>()});
  for (const std::string name : {"effect-sealed", "Sealed", "SEALED", "sealed ", "", "opening", "chime"}) {
    EXPECT_EQ(harness.call("TolvarinChime", "playEffect", {name}), Value(false)) << "'" << name << "'";
  }
  EXPECT_EQ(harness.call("TolvarinChime", "playEffect", {"sealed"}), Value(true));
  engine_.advanceToFrame(3000);
  // Even after every refused call, the captured audio holds exactly one click, from the "sealed"
  // call.
  EXPECT_EQ(onsets().size(), 1u) << "only the registered effect played";
}

// One effect is in the resource bundle and one beside it in Resources. isAvailable and play depend
// only on the opening sound, which is missing, yet both effects are listed and playable while
// unfound ones answer false.
TEST_F(ChimeTest, WithoutTheOpeningSoundTheEffectsStillPlay) {
  sound(chimeBundle() / "effect-saved-a.wav");
  sound(resources() / "effect-letter-opened.wav");
  install();
  apps_testing::RegistryHarness harness({host::moduleClass<TolvarinChimeModule>()});
  EXPECT_EQ(harness.call("TolvarinChime", "isAvailable"), Value(false));
  EXPECT_EQ(harness.call("TolvarinChime", "play"), Value(false));
  EXPECT_EQ(names(harness.call("TolvarinChime", "effects")), (std::set<std::string>{"saved-a", "letter-opened"}));
  EXPECT_EQ(harness.call("TolvarinChime", "playEffect", {"letter-opened"}), Value(true));
  EXPECT_EQ(harness.call("TolvarinChime", "playEffect", {"sealed"}), Value(false));
}

// Sets up three lookup cases at once: a file in both places, a file only beside the bundle, and
// only a damaged file.
TEST_F(ChimeTest, LooksInTheResourceBundleFirstThenBesideIt) {
  // In both places: the resource bundle's copy is the one used (the copy
  // beside it is no audio and would not register).
  sound(chimeBundle() / "opening.wav");
  // The copy beside the resource bundle is not audio; isAvailable being true shows the bundle's
  // copy was chosen.
  testing_support::writeFile(resources() / "opening.wav", "<html>not a sound</html>");
  // Missing from the resource bundle: found beside it.
  sound(resources() / "effect-sealed.wav");
  // Only a damaged copy anywhere: not registered.
  testing_support::writeFile(chimeBundle() / "effect-saved-b.wav", "RIFF");
  install();
  apps_testing::RegistryHarness harness({host::moduleClass<TolvarinChimeModule>()});
  EXPECT_EQ(harness.call("TolvarinChime", "isAvailable"), Value(true));
  EXPECT_EQ(names(harness.call("TolvarinChime", "effects")), (std::set<std::string>{"sealed"}));
  // Two registrations: the opening sound from the resource bundle and "sealed" from beside it.
  EXPECT_EQ(registered(), 2u);
}

// With a plain file where the resource bundle folder should be, the opening sound in Resources is
// still found and plays.
TEST_F(ChimeTest, AResourceBundleThatDoesNotOpenFallsBackToTheBundleItself) {
  testing_support::writeFile(chimeBundle(), "a file, not a folder");
  sound(resources() / "opening.wav");
  install();
  apps_testing::RegistryHarness harness({host::moduleClass<TolvarinChimeModule>()});
  EXPECT_EQ(harness.call("TolvarinChime", "isAvailable"), Value(true));
  EXPECT_EQ(harness.call("TolvarinChime", "play"), Value(true));
}

// Drives the definition directly, without a harness, so the create and destroy hooks run exactly
// when the test calls them.
TEST_F(ChimeTest, AfterTheDestroyHookEveryFunctionAnswersAsIfNothingWasFound) {
  sound(chimeBundle() / "opening.wav");
  sound(chimeBundle() / "effect-sealed.wav");
  install();
  auto module = std::make_shared<TolvarinChimeModule>(std::weak_ptr<host::AppContext>());
  auto definition = module->definition();
  // findFunction's result is used unchecked; every name passed here is declared by the module.
  auto call = [&](const std::string& name, std::vector<Value> arguments = {}) {
    return definition.findFunction(name)->syncBody(arguments);
  };
  // The create hook is called directly; by the time isAvailable answers, the two found sounds are
  // registered.
  definition.createHook()();
  EXPECT_EQ(call("isAvailable"), Value(true));
  EXPECT_EQ(registered(), 2u);
  definition.destroyHook()();
  // After the destroy hook the registrations are gone, and every function answers as if no file
  // had been found.
  EXPECT_EQ(registered(), 0u);
  EXPECT_EQ(call("isAvailable"), Value(false));
  EXPECT_EQ(call("play"), Value(false));
  EXPECT_EQ(call("effects"), Value(host::Array{}));
  EXPECT_EQ(call("playEffect", {"sealed"}), Value(false));
  engine_.advanceToFrame(3000);
  // The captured audio stays empty, because the refused playEffect played nothing.
  EXPECT_TRUE(onsets().empty());
}

// From script, each call answers at once with a plain boolean or array rather than a promise. Each
// element of the returned array is one check, expected to be true.
TEST_F(ChimeTest, ScriptGetsBooleansAndAnArrayAtOnce) {
  sound(chimeBundle() / "opening.wav");
  sound(chimeBundle() / "effect-sealed-alt.wav");
  sound(chimeBundle() / "effect-saved-c.wav");
  install();
  apps_testing::ScriptHarness script({host::moduleClass<TolvarinChimeModule>()});
  script.start();
  auto checks = script.evaluate(R"((() => {
    const chime = NativeModules.TolvarinChime;
    const effects = chime.effects();
    return [
      chime.isAvailable() === true,
      chime.play() === true,
      Array.isArray(effects) && effects.slice().sort().join() === 'saved-c,sealed-alt',
      chime.playEffect('sealed-alt') === true,
      chime.playEffect('sealed') === false,
      chime.playEffect('Sealed-Alt') === false,
    ];
  })())");
  const auto* results = checks.asArray();
  ASSERT_TRUE(results);
  // Reports the index of each failing check, matching the order of the script's array.
  for (size_t i = 0; i < results->size(); ++i) EXPECT_EQ((*results)[i], Value(true)) << "check " << i;
  script.stop();
  // Stopping the script runtime runs the destroy hook and releases both registrations.
  EXPECT_EQ(registered(), 0u) << "the runtime's end released the sounds";
}

// Opens the application built by the project from the folder named in the environment. The
// variable is set only under ctest, so a direct run fails the ASSERT.
TEST_F(ChimeTest, TheAssembledApplicationCarriesAllEightSounds) {
  const char* binary = std::getenv("TOLVARIN_BINARY_DIR");
  ASSERT_TRUE(binary) << "run through ctest";
  auto bundle = platform::Bundle::bundleWithPath(std::string(binary) + "/Tolvarin.app");
  ASSERT_TRUE(bundle);
  platform::Bundle::setMainBundle(bundle);
  apps_testing::RegistryHarness harness({host::moduleClass<TolvarinChimeModule>()});
  EXPECT_EQ(harness.call("TolvarinChime", "isAvailable"), Value(true));
  EXPECT_EQ(names(harness.call("TolvarinChime", "effects")), std::set<std::string>(kEffects.begin(), kEffects.end()));
  EXPECT_EQ(registered(), 8u);
}

// Every build the updater installs is signed, and signing gives the flat
// sound bundle a Contents folder of its own: the sounds must still be found.
TEST_F(ChimeTest, TheSignedApplicationStillCarriesAllEightSounds) {
  // The same environment variable as above; without it the test stops here.
  const char* binary = std::getenv("TOLVARIN_BINARY_DIR");
  ASSERT_TRUE(binary) << "run through ctest";
  const fs::path copy = dir_ / "Signed" / "Tolvarin.app";
  fs::create_directories(copy.parent_path());
  // copy_symlinks copies links as links rather than the files they point to, so the copy keeps the
  // built layout for signing.
  fs::copy(fs::path(binary) / "Tolvarin.app", copy, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  auto arguments = tools_test::signArguments(tools_test::Signer::Team);
  // --deep signs nested bundles too, including the sound bundle inside Resources.
  arguments.insert(arguments.end(), {"--deep", copy.string()});
  ASSERT_EQ(tools_test::runTool(TOLVARIN_CODESIGN_TOOL, arguments), 0);
  // Confirms the signing changed the sound bundle's layout, so the lookups below run against the
  // nested Contents form.
  ASSERT_TRUE(fs::is_directory(copy / "Contents/Resources/TolvarinChime.bundle/Contents/_CodeSignature"));
  // A strict deep verification must pass before the copy is used.
  ASSERT_EQ(tools_test::runTool(TOLVARIN_CODESIGN_TOOL, {"--verify", "--deep", "--strict", copy.string()}), 0);

  platform::Bundle::setMainBundle(platform::Bundle::bundleWithPath(copy.string()));
  apps_testing::RegistryHarness harness({host::moduleClass<TolvarinChimeModule>()});
  EXPECT_EQ(harness.call("TolvarinChime", "isAvailable"), Value(true));
  EXPECT_EQ(names(harness.call("TolvarinChime", "effects")), std::set<std::string>(kEffects.begin(), kEffects.end()));
  // The signed copy must still yield all eight registrations, the same as the built application.
  EXPECT_EQ(registered(), 8u);
}
