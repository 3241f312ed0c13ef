/*
 * Tests the shell's application delegate, scene delegate, window chrome handler and bundle
 * delegate on a headless application whose main queue runs only when the test drains or pumps it.
 * Each test launches an AppDelegate made by its registered name, connects scenes, and then checks
 * the windows, runtimes and chrome that result. A SceneDelegate scene starts a script runtime from
 * main.jsbundle, so connecting one needs a launched delegate that supplies a factory, and it runs
 * code on a script thread. The fixture's global singletons (main queue, notification center, main
 * bundle, shared application) are set in SetUp and cleared in TearDown.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <vector>

#include "apps/mobile/ios/Tolvarin/AppDelegate.h"
#include "apps/mobile/ios/Tolvarin/ReactNativeDelegate.h"
#include "apps/mobile/ios/Tolvarin/SceneDelegate.h"
#include "apps/mobile/ios/Tolvarin/ShellClasses.h"
#include "apps/mobile/ios/Tolvarin/WindowChrome.h"
#include "generated/ModulesProvider.h"
#include "host/scene/HostSceneDelegate.h"
#include "host/script/ScriptRuntime.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/ClassRegistry.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/URL.h"
#include "platform/ui/Application.h"
#include "platform/ui/HeadlessBackend.h"
#include "platform/ui/LifecycleNotifications.h"
#include "platform/ui/Window.h"
#include "platform/widgets/WidgetCenter.h"
#include "tests/support/TempDir.h"

using namespace platform;
using testing_support::TempDir;
using testing_support::writeFile;

namespace {

// A subscriber that handles the launch, answers false and records what it got.
struct LaunchRecorder : host::AppDelegateSubscriber {
  // Subscribers are made from their class, so they cannot be given the list directly. A test
  // points this at a local vector for the duration of one launch; while it is null, what arrives
  // is dropped.
  static inline std::vector<host::LaunchOptions>* received = nullptr;
  bool handles(host::AppDelegateCallback c) const override {
    return c == host::AppDelegateCallback::didFinishLaunching;
  }
  // Answering false lets the test check that the launch as a whole still answers true.
  bool didFinishLaunching(const host::ApplicationRef&, const host::LaunchOptions& options) override {
    if (received) received->push_back(options);
    return false;
  }
};

// The same class is listed twice, so launch makes two subscribers and the test expects two
// records.
struct RecorderProvider : host::ModuleProvider {
  std::vector<host::SubscriberClass> getAppDelegateSubscribers() const override {
    return {host::subscriberClass<LaunchRecorder>(), host::subscriberClass<LaunchRecorder>()};
  }
};

// A headless application on a manual-clock main queue, with fresh defaults,
// the shell's classes registered and the main bundle in a temporary folder.
class ShellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Cache writes made during a test land inside the temporary folder.
    setenv("XDG_CACHE_HOME", (dir / "caches").c_str(), 1);
    // Queued deliveries run only when the test calls drain or pumpUntil, which is why the tests
    // drain after each connect or activation before checking anything.
    queue = std::make_shared<MainQueue>(std::make_shared<ManualClock>());
    MainQueue::setMain(queue);
    center = std::make_shared<NotificationCenter>();
    NotificationCenter::setDefaultCenter(center);
    // This must come before launchedDelegate, which makes the delegate by its registered name.
    registerShellClasses();
    std::filesystem::create_directories(dir / "Tolvarin.app/Contents/Resources");
    // The Resources folder exists but stays empty until packageBundle writes main.jsbundle into
    // it, so bundleURL answers none until then.
    Bundle::setMainBundle(Bundle::bundleWithPath((dir / "Tolvarin.app").string()));
    ASSERT_TRUE(Bundle::mainBundle());
    app = Application::make(backend);
    Application::setShared(app);
  }
  // The steps undo SetUp in reverse order, and the shared objects are cleared only after the
  // queued work that still uses them has run.
  void TearDown() override {
    app->terminate();  // stops every script runtime a scene started
    queue->drain();    // deliveries still queued hold the scenes
    Application::setShared(nullptr);
    Bundle::setMainBundle(nullptr);
    NotificationCenter::setDefaultCenter(nullptr);
    MainQueue::setMain(nullptr);
  }
  // The delegate is made through ClassRegistry as the platform would make it, then launched with
  // no options; finishLaunching is expected to answer true.
  std::shared_ptr<AppDelegate> launchedDelegate() {
    auto delegate = std::dynamic_pointer_cast<AppDelegate>(ClassRegistry::shared().make(AppDelegate::className));
    app->setDelegate(std::dynamic_pointer_cast<ApplicationDelegate>(delegate));
    EXPECT_TRUE(app->finishLaunching(std::nullopt));
    return delegate;
  }
  void packageBundle(const std::string& script) {
    writeFile(dir / "Tolvarin.app/Contents/Resources/main.jsbundle", script);
  }
  // An empty delegate class name gives a scene with no scene delegate and therefore no runtime.
  // shellScene names SceneDelegate, which needs a launched AppDelegate.
  static SceneConfiguration plainScene() { return {"Plain", WindowSceneSessionRoleApplication, ""}; }
  static SceneConfiguration shellScene() {
    return {"Default Configuration", WindowSceneSessionRoleApplication, "SceneDelegate"};
  }

  TempDir dir;
  std::shared_ptr<MainQueue> queue;
  std::shared_ptr<NotificationCenter> center;
  std::shared_ptr<HeadlessBackend> backend = std::make_shared<HeadlessBackend>();
  std::shared_ptr<Application> app;
};

// All three settings must hold together: a hidden title, no toolbar and a 760 by 560 minimum size.
bool hasChrome(const WindowScene& scene) {
  return scene.titlebar()->titleVisibility() == TitleVisibility::Hidden && !scene.titlebar()->toolbar() &&
         scene.sizeRestrictions()->minimumSize() == Size{760, 560};
}

// Each of the three settings is moved to a value hasChrome rejects, so a later true result proves
// the chrome was applied again.
void clearChrome(WindowScene& scene) {
  scene.titlebar()->setTitleVisibility(TitleVisibility::Visible);
  scene.titlebar()->setToolbar(std::make_shared<Toolbar>("t"));
  scene.sizeRestrictions()->setMinimumSize({0, 0});
}

}  // namespace

// The application becomes active while the scene's runtime is still being
// made on its script thread: the widgets module still hears that activation,
// once (one timeline reload), as it hears every later one.
TEST_F(ShellTest, TheActivationAtLaunchReachesTheModulesOnce) {
  packageBundle("AppRegistry.registerComponent('main', () => () => null);");
  // WidgetCenter::shared persists across tests, so the test compares counts against this starting
  // value instead of zero.
  const uint64_t before = WidgetCenter::shared().reloadCount();
  launchedDelegate();
  auto scene = app->connectWindowScene(shellScene());
  ASSERT_EQ(app->applicationState(), ApplicationState::Active);
  auto sceneDelegate = std::dynamic_pointer_cast<host::HostSceneDelegate>(scene->delegate());
  ASSERT_TRUE(sceneDelegate && sceneDelegate->runtime());
  // A round trip through the script thread: whatever the activation asked
  // of it has run by then.
  auto flushed = std::make_shared<std::atomic<bool>>(false);
  // The flag is reset first so that a previous trip cannot satisfy the wait. pumpUntil keeps
  // running the main queue until the evaluation's callback sets the flag, and answers false if
  // that does not happen within its limit.
  auto roundTrip = [&] {
    flushed->store(false);
    sceneDelegate->runtime()->evaluate("1", [flushed](bool, host::Value) { flushed->store(true); });
    return queue->pumpUntil([&] { return flushed->load(); }, 30);
  };
  ASSERT_TRUE(roundTrip());
  // Exactly one reload: the activation during launch is neither lost nor delivered twice.
  EXPECT_EQ(WidgetCenter::shared().reloadCount() - before, 1u);

  // A full deactivate and activate cycle is a new activation, so the count rises to 2.
  app->deactivate(scene);
  app->activate(scene);
  ASSERT_TRUE(roundTrip());
  EXPECT_EQ(WidgetCenter::shared().reloadCount() - before, 2u);
}

TEST_F(ShellTest, TheRuntimeFindsTheDelegatesByTheirNames) {
  EXPECT_TRUE(std::dynamic_pointer_cast<SceneDelegate>(ClassRegistry::shared().make("SceneDelegate")));
  auto object = ClassRegistry::shared().make("AppDelegate");
  auto delegate = std::dynamic_pointer_cast<AppDelegate>(object);
  ASSERT_TRUE(delegate);
  // The same object must also be an ApplicationDelegate, because setDelegate takes that type.
  EXPECT_TRUE(std::dynamic_pointer_cast<ApplicationDelegate>(object)) << "the platform's application takes it";
  // Before launch, the window, the delegate and the factory are all null, while moduleName is
  // already "main".
  EXPECT_EQ(delegate->window(), nullptr);
  EXPECT_EQ(delegate->reactNativeDelegate(), nullptr);
  EXPECT_EQ(delegate->reactNativeFactory(), nullptr);
  EXPECT_EQ(delegate->moduleName(), "main");
}

TEST_F(ShellTest, LaunchAnswersTrueWhenEverySubscriberAnswersFalseAndPassesNoOptionsAsNone) {
  std::vector<host::LaunchOptions> received;
  LaunchRecorder::received = &received;
  host::AppDelegateBase::registerSubscribers(std::make_shared<RecorderProvider>());
  auto delegate = launchedDelegate();
  // The pointer is reset before any ASSERT can return early, so it never outlives the local
  // vector.
  LaunchRecorder::received = nullptr;
  ASSERT_EQ(received.size(), 2u);
  // A launch with std::nullopt reaches each subscriber as empty options.
  EXPECT_FALSE(received[0].has_value());
  EXPECT_FALSE(received[1].has_value());

  ASSERT_TRUE(delegate->reactNativeDelegate());
  ASSERT_TRUE(delegate->reactNativeFactory());
  // The factory holds the very object the delegate exposes, not a separate copy.
  EXPECT_EQ(delegate->reactNativeFactory()->delegate(), delegate->reactNativeDelegate());
  EXPECT_TRUE(delegate->reactNativeDelegate()->dependencyProvider());
  host::AppDelegateBase::registerSubscribers(std::make_shared<ModulesProvider>());
}

TEST_F(ShellTest, ChromeOnConnectAndOnEveryActivationOfEachSceneAlone) {
  launchedDelegate();
  auto one = app->connectWindowScene(plainScene());
  // The chrome observer runs from the main queue, so nothing changes until the queue is drained.
  queue->drain();  // the observers deliver on the main queue
  EXPECT_TRUE(hasChrome(*one));

  auto two = app->connectWindowScene(plainScene());
  queue->drain();
  EXPECT_TRUE(hasChrome(*two));

  clearChrome(*one);
  clearChrome(*two);
  // Only the second scene cycles here, so the first keeps the chrome that clearChrome removed.
  app->deactivate(two);
  app->activate(two);
  queue->drain();
  EXPECT_TRUE(hasChrome(*two));
  EXPECT_FALSE(hasChrome(*one)) << "only the scene that activated is changed";

  app->deactivate(one);
  app->activate(one);
  queue->drain();
  EXPECT_TRUE(hasChrome(*one));
}

TEST_F(ShellTest, ChromeHandlerSkipsWhatIsMissingAndWhatIsNoWindowScene) {
  auto session = std::make_shared<SceneSession>(plainScene(), "s");
  // With these traits, the handler leaves the titlebar alone but still sets the minimum size. With
  // {true, false} below, it changes the titlebar and has no size limits to set.
  auto bare = WindowScene::make(session, WindowSceneTraits{false, true});
  applyWindowChrome(Notification{SceneDidActivateNotification, bare, std::nullopt});
  EXPECT_EQ(bare->sizeRestrictions()->minimumSize(), (Size{760, 560}));

  auto noLimits = WindowScene::make(session, WindowSceneTraits{true, false});
  noLimits->titlebar()->setToolbar(std::make_shared<Toolbar>("t"));
  applyWindowChrome(Notification{SceneDidActivateNotification, noLimits, std::nullopt});
  EXPECT_EQ(noLimits->titlebar()->titleVisibility(), TitleVisibility::Hidden);
  EXPECT_EQ(noLimits->titlebar()->toolbar(), nullptr);

  // Not a window scene, or nothing at all: nothing happens.
  applyWindowChrome(Notification{SceneDidActivateNotification, std::make_shared<Scene>(session), std::nullopt});
  applyWindowChrome(Notification{SceneDidActivateNotification, nullptr, std::nullopt});
  // An Object that is not a Scene is ignored in the same way.
  applyWindowChrome(Notification{SceneDidActivateNotification, std::make_shared<Object>(), std::nullopt});

  launchedDelegate();
  // A plain Scene still reaches ForegroundActive, which shows that the handler skipping it does
  // not block activation.
  auto plain = std::make_shared<Scene>(session);
  app->connectScene(plain);
  queue->drain();
  EXPECT_EQ(plain->activationState(), SceneActivationState::ForegroundActive);
}

TEST_F(ShellTest, WindowHoldsTheWindowOfTheSceneThatConnectedLast) {
  packageBundle("AppRegistry.registerComponent('main', () => () => {});");
  auto delegate = launchedDelegate();
  // Connecting a SceneDelegate scene makes its window and runtime during the connect call, before
  // any drain.
  auto one = app->connectWindowScene(shellScene());
  auto first = delegate->window();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->windowScene(), one);
  auto oneDelegate = std::dynamic_pointer_cast<SceneDelegate>(one->delegate());
  ASSERT_TRUE(oneDelegate);
  EXPECT_EQ(oneDelegate->window(), first);
  ASSERT_TRUE(oneDelegate->runtime());
  EXPECT_EQ(oneDelegate->runtime()->moduleName(), "main");
  EXPECT_EQ(oneDelegate->runtime()->window(), first);
  // The runtime carries the launch's options, and the launch had none.
  EXPECT_FALSE(oneDelegate->runtime()->launchOptions().has_value());
  EXPECT_EQ(oneDelegate->runtime()->appContext()->currentViewController(), first->rootViewController());

  auto two = app->connectWindowScene(shellScene());
  // window() is replaced by each new connection, while the factory keeps every runtime it made,
  // here two.
  EXPECT_NE(delegate->window(), first);
  EXPECT_EQ(delegate->window()->windowScene(), two);
  EXPECT_EQ(delegate->reactNativeFactory()->runtimes().size(), 2u);
}

// Each block runs in a death-test child process and must end with "Fatal error" in its output. The
// three cases are a delegate that is not a host delegate, a host delegate with no factory
// provider, and an AppDelegate that was never launched.
TEST_F(ShellTest, SceneDelegateStopsTheProcessWithoutAHostFactoryProvider) {
  struct PlainDelegate : Object, ApplicationDelegate {};
  struct HostOnly : host::HostAppDelegate {};
  EXPECT_DEATH(
      {
        app->setDelegate(std::make_shared<PlainDelegate>());
        app->connectWindowScene(shellScene());
      },
      "Fatal error");
  EXPECT_DEATH(
      {
        app->setDelegate(std::make_shared<HostOnly>());
        app->connectWindowScene(shellScene());
      },
      "Fatal error");
  EXPECT_DEATH(
      {
        app->setDelegate(std::make_shared<AppDelegate>());  // never launched: no factory
        app->connectWindowScene(shellScene());
      },
      "Fatal error");
}

TEST_F(ShellTest, BundleURLIsThePackagedBundleOrNone) {
  ReactNativeDelegate delegate;
  // No main.jsbundle exists yet, so both calls answer none.
  EXPECT_EQ(delegate.bundleURL(), std::nullopt);
  EXPECT_EQ(delegate.sourceURL(host::Bridge()), std::nullopt);

  // An empty file is enough: only the file's presence affects bundleURL.
  packageBundle("");
  auto url = delegate.bundleURL();
  ASSERT_TRUE(url);
  EXPECT_EQ(*url,
            URL::fileURLWithPath((dir / "Tolvarin.app/Contents/Resources/main.jsbundle").string()).absoluteString());
  // A bridge without a URL falls back to bundleURL, while a bridge carrying one wins over the
  // packaged file.
  EXPECT_EQ(delegate.sourceURL(host::Bridge()), url);
  EXPECT_EQ(delegate.sourceURL(host::Bridge(std::string("file:///elsewhere/index.bundle"))),
            std::optional<std::string>("file:///elsewhere/index.bundle"));
}

TEST_F(ShellTest, SourceURLAsksTheBundleURLOfASubclass) {
  struct Elsewhere : ReactNativeDelegate {
    // sourceURL reaches the override, so it calls bundleURL virtually.
    std::optional<std::string> bundleURL() override { return "file:///override.jsbundle"; }
  };
  Elsewhere delegate;
  EXPECT_EQ(delegate.sourceURL(host::Bridge()), std::optional<std::string>("file:///override.jsbundle"));
}
