/*
 * Tests the cover module. Once armed with set(on, dark), it answers application deactivation and
 * backgrounding by laying an opaque veil view over each web view in every window of every window
 * scene, coloured night or day. It removes the veils on activation, on lift, or when disarmed. The
 * fixture runs a headless application on a manual-clock main queue with a fresh default
 * notification center, and the registry runs script-thread blocks inline. call() drains the main
 * queue so each asynchronous function answers before it returns. Lifecycle moves go through the
 * application, whose notifications the module observes; veilsIn() and laidVeils() show where veils
 * sit.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

#include "apps/mobile/modules/tolvarin-cover/ios/TolvarinCoverModule.h"
#include "host/modules/ModuleRegistry.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/Application.h"
#include "platform/ui/HeadlessBackend.h"
#include "platform/ui/LifecycleNotifications.h"
#include "platform/ui/WebView.h"
#include "platform/ui/Window.h"

using namespace platform;

namespace {

// The two cover colours as 24-bit RGB; for example, 0x1E0F1A is the components 30, 15 and 26 out
// of 255, as checked below.
constexpr uint32_t kNight = 0x1E0F1A;
constexpr uint32_t kDay = 0xEEF4F7;

// A headless application on a manual-clock main queue with one window scene
// (active), and the cover module registered in a module registry whose
// script-thread blocks run at once on the test's thread.
class CoverTest : public ::testing::Test {
 public:
  // The main queue and the default center are installed before the application, so its lifecycle
  // notifications reach the center the module observes.
  void SetUp() override {
    queue = std::make_shared<MainQueue>(std::make_shared<ManualClock>());
    MainQueue::setMain(queue);
    center = std::make_shared<NotificationCenter>();
    NotificationCenter::setDefaultCenter(center);
    app = Application::make(std::make_shared<HeadlessBackend>());
    Application::setShared(app);
    scene = app->connectWindowScene({"Main", WindowSceneSessionRoleApplication, ""});
    window = Window::make(scene);
    window->makeKeyAndVisible();
    // Drained so the window scene is connected and its window is key before the create hooks
    // register the module's observers.
    queue->drain();
    registry =
        host::ModuleRegistry::make(std::make_shared<host::AppContext>(), {host::moduleClass<TolvarinCoverModule>()},
                                   queue, [](std::function<void()> block) { block(); });
    // Running the create hooks is what makes the module observe the center.
    registry->runCreateHooks();
  }
  // The destroy hooks run before the registry is released, so the observers are gone before the
  // application terminates. The globals are then cleared in reverse order of setup.
  void TearDown() override {
    registry->runDestroyHooks();
    registry.reset();
    app->terminate();
    queue->drain();
    Application::setShared(nullptr);
    NotificationCenter::setDefaultCenter(nullptr);
    MainQueue::setMain(nullptr);
  }

  TolvarinCoverModule& module() {
    // The cast relies on the registry holding exactly this module under that name.
    return static_cast<TolvarinCoverModule&>(*registry->find("TolvarinCover")->instance);
  }

  // Calls an asynchronous function and runs the main queue until it answers.
  host::Value call(const std::string& name, std::vector<host::Value> arguments = {}) {
    // Filled by the success callback when the queued work runs; a reject callback records its
    // message as a failure.
    std::optional<host::Value> answer;
    auto result = registry->callAsync(
        "TolvarinCover", name, arguments, [&](host::Value v) { answer = std::move(v); },
        [](std::string message) { ADD_FAILURE() << message; });
    EXPECT_TRUE(result.ok()) << result.error;
    // The function runs on the main queue, so the answer exists only after the drain.
    queue->drain();
    EXPECT_TRUE(answer.has_value());
    // Returns undefined when no answer came, so the callers' checks fail instead of throwing on an
    // empty optional.
    return answer.value_or(host::Value::undefined());
  }
  // Both functions answer undefined when they succeed.
  void set(bool on, bool dark) { EXPECT_TRUE(call("set", {host::Value(on), host::Value(dark)}).isUndefined()); }
  void lift() { EXPECT_TRUE(call("lift").isUndefined()); }

  // Defaults to a 300 by 200 frame at the parent's origin.
  std::shared_ptr<WebView> addWebView(const std::shared_ptr<View>& parent, Rect frame = Rect::make(0, 0, 300, 200)) {
    auto webView = std::make_shared<WebView>(frame);
    parent->addSubview(webView);
    return webView;
  }

  // The veils (the module's own views) that view holds among its subviews.
  std::vector<std::shared_ptr<View>> veilsIn(const std::shared_ptr<View>& view) {
    // Matches by pointer identity against the module's list, so the web view's own subviews are
    // not counted.
    std::vector<std::shared_ptr<View>> found;
    for (const auto& subview : view->subviews())
      for (const auto& veil : module().laidVeils())
        if (subview == veil) found.push_back(subview);
    return found;
  }

  // Each move changes the scene's state through the application.
  void resign() { app->deactivate(scene); }
  void background() { app->enterBackground(scene); }
  void activate() { app->activate(scene); }

  std::shared_ptr<MainQueue> queue;
  std::shared_ptr<NotificationCenter> center;
  std::shared_ptr<Application> app;
  std::shared_ptr<WindowScene> scene;
  std::shared_ptr<Window> window;
  std::shared_ptr<host::ModuleRegistry> registry;
};

}  // namespace

// Checks both the packed value and the components divided by 255, and that each accessor returns
// the same object every time.
TEST(CoverColors, NightAndDayAreTheirHexValuesAndOpaque) {
  EXPECT_EQ(TolvarinCoverModule::night().rgb24(), kNight);
  EXPECT_EQ(TolvarinCoverModule::day().rgb24(), kDay);
  EXPECT_EQ(TolvarinCoverModule::night(), Color(30.0 / 255, 15.0 / 255, 26.0 / 255, 1));
  EXPECT_EQ(TolvarinCoverModule::day(), Color(238.0 / 255, 244.0 / 255, 247.0 / 255, 1));
  EXPECT_EQ(&TolvarinCoverModule::night(), &TolvarinCoverModule::night()) << "made once";
}

// Both functions are asynchronous and run on the main queue. A string where a boolean is expected
// is refused with a type error before the module is reached.
TEST_F(CoverTest, DefinitionDeclaresSetAndLiftOnTheMainQueueAndBothHooks) {
  const auto& definition = registry->find("TolvarinCover")->definition;
  EXPECT_EQ(definition.moduleName(), "TolvarinCover");
  EXPECT_TRUE(definition.createHook());
  EXPECT_TRUE(definition.destroyHook());
  EXPECT_TRUE(definition.eventNames().empty());
  ASSERT_EQ(definition.functions().size(), 2u);
  EXPECT_EQ(definition.functions()[0].name, "set");
  EXPECT_EQ(definition.functions()[0].arguments.size(), 2u);
  EXPECT_EQ(definition.functions()[1].name, "lift");
  EXPECT_TRUE(definition.functions()[1].arguments.empty());
  for (const auto& f : definition.functions()) {
    EXPECT_TRUE(f.isAsync);
    EXPECT_EQ(f.queue, host::RunQueue::main);
  }
  auto refused = registry->callAsync(
      "TolvarinCover", "set", {host::Value("yes"), host::Value(true)}, [](host::Value) { FAIL(); }, [](std::string) {});
  EXPECT_TRUE(refused.isTypeError) << "a non-boolean never reaches the module";
}

// Without set(), neither deactivation nor backgrounding lays a veil.
TEST_F(CoverTest, AFreshModuleLaysNothing) {
  auto webView = addWebView(window);
  resign();
  background();
  EXPECT_TRUE(module().laidVeils().empty());
  EXPECT_EQ(webView->subviews().size(), 0u);
}

// The web view sits at (30, 40) in a host at (10, 20), yet its veil's frame is (0, 0, 320, 240).
// That is the web view's own bounds, whatever its position.
TEST_F(CoverTest, ArmedWithTheInitialColourAVeilCoversEachWebViewExactlyInNight) {
  auto host = std::make_shared<View>(Rect::make(10, 20, 500, 400));
  window->addSubview(host);
  auto webView = addWebView(host, Rect::make(30, 40, 320, 240));
  auto inner = std::make_shared<View>(Rect::make(0, 0, 5, 5));
  webView->addSubview(inner);
  set(true, true);
  EXPECT_TRUE(module().laidVeils().empty()) << "arming lays nothing by itself";
  resign();
  ASSERT_EQ(module().laidVeils().size(), 1u);
  auto veil = module().laidVeils()[0];
  EXPECT_EQ(veil->superview(), webView);
  // Added after the inner view, so it is the last subview and drawn above it.
  EXPECT_EQ(webView->subviews().back(), veil) << "above the web view's own subviews";
  EXPECT_EQ(veil->frame(), Rect::make(0, 0, 320, 240));
  EXPECT_EQ(veil->autoresizingMask(), 18u);
  ASSERT_TRUE(veil->backgroundColor());
  // dark was true, so the veil takes the night colour.
  EXPECT_EQ(veil->backgroundColor()->rgb24(), kNight);
  EXPECT_FALSE(veil->isHidden());
  EXPECT_TRUE(veil->subviews().empty());
}

// All cases share the same two web views. Each case ends with activate(), which removes every veil
// so the next case starts uncovered. A second notification while covered must not add a second
// veil.
TEST_F(CoverTest, EachDeactivationNotificationCoversOnceAndBothTogetherLayOneVeilPerWebView) {
  struct Case {
    const char* name;
    std::vector<void (CoverTest::*)()> moves;
  };
  const std::vector<Case> cases = {
      {"resign", {&CoverTest::resign}},
      {"background", {&CoverTest::background}},
      {"resign then background", {&CoverTest::resign, &CoverTest::background}},
  };
  auto a = addWebView(window);
  auto b = addWebView(window);
  set(true, false);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Calls each member function through its pointer on this fixture.
    for (auto move : c.moves) (this->*move)();
    EXPECT_EQ(module().laidVeils().size(), 2u);
    EXPECT_EQ(veilsIn(a).size(), 1u);
    EXPECT_EQ(veilsIn(b).size(), 1u);
    // dark was false, so the veils take the day colour.
    EXPECT_EQ(module().laidVeils()[0]->backgroundColor()->rgb24(), kDay);
    activate();
    EXPECT_TRUE(module().laidVeils().empty());
    EXPECT_TRUE(a->subviews().empty());
    EXPECT_TRUE(b->subviews().empty());
  }
}

// Arming while already inactive lays nothing until the next deactivation notification arrives.
TEST_F(CoverTest, ArmingWhileInactiveWaitsForTheNextNotification) {
  auto webView = addWebView(window);
  resign();
  set(true, true);
  EXPECT_TRUE(module().laidVeils().empty());
  background();
  EXPECT_EQ(veilsIn(webView).size(), 1u);
}

// A veil keeps the colour it was laid with. Only a veil laid after activate() uncovers picks up
// the day colour set while covered.
TEST_F(CoverTest, ANewColourAppliesOnlyToVeilsLaidAfterTheNextUncover) {
  auto webView = addWebView(window);
  set(true, true);
  resign();
  set(true, false);
  ASSERT_EQ(module().laidVeils().size(), 1u);
  EXPECT_EQ(module().laidVeils()[0]->backgroundColor()->rgb24(), kNight);
  background();  // already covered: nothing new is laid
  ASSERT_EQ(module().laidVeils().size(), 1u);
  EXPECT_EQ(module().laidVeils()[0]->backgroundColor()->rgb24(), kNight);
  activate();
  resign();
  ASSERT_EQ(module().laidVeils().size(), 1u);
  EXPECT_EQ(module().laidVeils()[0]->backgroundColor()->rgb24(), kDay);
}

// Disarming while covered removes both veils at once, and later notifications lay nothing.
TEST_F(CoverTest, DisarmingWhileCoveredRemovesEveryVeilAtOnceAndLaysNoMore) {
  auto a = addWebView(window);
  auto b = addWebView(window);
  set(true, true);
  resign();
  ASSERT_EQ(module().laidVeils().size(), 2u);
  set(false, true);
  EXPECT_TRUE(module().laidVeils().empty());
  EXPECT_TRUE(a->subviews().empty());
  EXPECT_TRUE(b->subviews().empty());
  background();
  EXPECT_TRUE(module().laidVeils().empty());
}

// lift with nothing laid does nothing. After a lift the module stays armed, so the next
// notification covers again.
TEST_F(CoverTest, LiftRemovesTheVeilsButKeepsTheCoverArmed) {
  auto webView = addWebView(window);
  lift();  // nothing laid: nothing happens
  set(true, true);
  resign();
  ASSERT_EQ(veilsIn(webView).size(), 1u);
  lift();
  EXPECT_TRUE(module().laidVeils().empty());
  EXPECT_TRUE(webView->subviews().empty());
  background();
  EXPECT_EQ(veilsIn(webView).size(), 1u);
}

// Four web views, three veils. The web view nested inside another web view gets none, while one
// inside a plain container does. The veils follow subview order: first, deep, last.
TEST_F(CoverTest, SiblingsGetVeilsInSubviewOrderAndNestedWebViewsNone) {
  auto first = addWebView(window);
  auto nested = addWebView(first);
  auto container = std::make_shared<View>(Rect::make(0, 0, 100, 100));
  window->addSubview(container);
  auto deep = addWebView(container);
  auto last = addWebView(window);
  set(true, true);
  resign();
  ASSERT_EQ(module().laidVeils().size(), 3u);
  EXPECT_EQ(module().laidVeils()[0]->superview(), first);
  EXPECT_EQ(module().laidVeils()[1]->superview(), deep);
  EXPECT_EQ(module().laidVeils()[2]->superview(), last);
  EXPECT_TRUE(nested->subviews().empty());
}

// One plain scene, two windows in one window scene and one window in another. Posting the
// notification directly with the application as sender covers all three web views, one each.
TEST_F(CoverTest, EveryWindowOfEveryWindowSceneIsWalkedAndOtherScenesSkipped) {
  auto plain =
      std::make_shared<Scene>(std::make_shared<SceneSession>(SceneConfiguration{"Other", "Other", ""}, "other"));
  app->connectScene(plain);
  auto second = Window::make(scene);
  auto otherScene = app->connectWindowScene({"Second", WindowSceneSessionRoleApplication, ""});
  auto otherWindow = Window::make(otherScene);
  queue->drain();
  auto a = addWebView(window);
  auto b = addWebView(second);
  auto c = addWebView(otherWindow);
  set(true, true);
  // Posted straight on the center, bypassing the application's own state change.
  center->post(ApplicationWillResignActiveNotification, app);
  EXPECT_EQ(module().laidVeils().size(), 3u);
  EXPECT_EQ(veilsIn(a).size(), 1u);
  EXPECT_EQ(veilsIn(b).size(), 1u);
  EXPECT_EQ(veilsIn(c).size(), 1u);
}

// The view tree is walked afresh on each notification. A web view added after an empty walk is
// covered at the next one.
TEST_F(CoverTest, WithoutAWebViewNothingIsLaidAndTheNextNotificationWalksAgain) {
  set(true, true);
  resign();
  EXPECT_TRUE(module().laidVeils().empty());
  auto webView = addWebView(window);
  background();
  EXPECT_EQ(veilsIn(webView).size(), 1u);
}

// After the web view grows to 640 by 480, its veil still matches its bounds.
TEST_F(CoverTest, AResizedWebViewStaysCoveredOverItsWholeBounds) {
  auto webView = addWebView(window, Rect::make(0, 0, 300, 200));
  set(true, true);
  resign();
  webView->setFrame(Rect::make(5, 5, 640, 480));
  ASSERT_EQ(module().laidVeils().size(), 1u);
  EXPECT_EQ(module().laidVeils()[0]->frame(), webView->bounds());
}

// Destroying removes the module's observers and nothing else. The observer count drops by three,
// and the veil stays in the web view even after activation.
TEST_F(CoverTest, DestroyWhileCoveredOnlyRemovesTheObservers) {
  auto webView = addWebView(window);
  size_t before = center->observerCount();
  set(true, true);
  resign();
  ASSERT_EQ(veilsIn(webView).size(), 1u);
  auto veil = module().laidVeils()[0];
  registry->runDestroyHooks();
  EXPECT_EQ(center->observerCount(), before - 3);
  activate();
  EXPECT_EQ(webView->subviews().back(), veil) << "the veil stays in its web view";
  EXPECT_EQ(module().laidVeils().size(), 1u);
}

// A second module is created and dropped without its destroy hook. Its observers stay registered
// and must do nothing, while the live module still covers the web view.
TEST_F(CoverTest, AModuleThatIsGoneIgnoresTheNotifications) {
  auto webView = addWebView(window);
  set(true, true);
  // The observers stay registered when the module is dropped without its
  // destroy hook; they must then do nothing.
  auto orphan =
      host::ModuleRegistry::make(std::make_shared<host::AppContext>(), {host::moduleClass<TolvarinCoverModule>()},
                                 queue, [](std::function<void()> block) { block(); });
  orphan->runCreateHooks();
  // Drops the registry without running destroy hooks, leaving its module's observers registered.
  orphan.reset();
  resign();
  activate();
  background();
  // The single veil is the live module's, laid at the final background after activation removed
  // the first one.
  EXPECT_EQ(veilsIn(webView).size(), 1u);
}
