/*
 * Tests Application's scene lifecycle on a headless backend, with a main queue on a ManualClock
 * and a fresh notification center for each test. The fixture observes seven lifecycle
 * notifications and logs each one as its name and sender. The recording delegates write their own
 * callbacks into the same log through journal, so the log shows exactly how delegate calls and
 * notifications interleave. The cases cover launch answers, connection order, how application
 * state follows the most active scene, per-activation notices, termination, and disconnecting the
 * last scene.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/dispatch/MainQueue.h"
#include "platform/foundation/ClassRegistry.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/Application.h"
#include "platform/ui/HeadlessBackend.h"
#include "platform/ui/LifecycleNotifications.h"

using namespace platform;

namespace {

// Points at the fixture's log so that registry-built delegates append to the same vector as the
// observers.
std::vector<std::string>* journal = nullptr;

struct RecordingSceneDelegate : WindowSceneDelegate {
  void sceneWillConnectToSession(const std::shared_ptr<Scene>&, const std::shared_ptr<SceneSession>& session,
                                 const ConnectionOptions&) override {
    // The configuration name lets the log tell scenes apart.
    journal->push_back("scene connect " + session->configuration().name);
  }
  void sceneDidDisconnect(const std::shared_ptr<Scene>&) override { journal->push_back("scene disconnect"); }
  void sceneDidBecomeActive(const std::shared_ptr<Scene>&) override { journal->push_back("scene active"); }
  void sceneWillResignActive(const std::shared_ptr<Scene>&) override { journal->push_back("scene resign"); }
  void sceneWillEnterForeground(const std::shared_ptr<Scene>&) override { journal->push_back("scene foreground"); }
  void sceneDidEnterBackground(const std::shared_ptr<Scene>&) override { journal->push_back("scene background"); }
};

struct RecordingAppDelegate : Object, ApplicationDelegate {
  bool didFinishLaunchingWithOptions(const ApplicationRef&, const std::optional<LaunchOptions>& options) override {
    journal->push_back(options ? "launch with options" : "launch");
    // Answers false so the tests can see the delegate's answer come back from finishLaunching.
    return false;
  }
  void applicationWillTerminate(const ApplicationRef&) override { journal->push_back("app terminate"); }
};

class ApplicationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    journal = &log;
    queue = std::make_shared<MainQueue>(std::make_shared<ManualClock>());
    MainQueue::setMain(queue);
    center = std::make_shared<NotificationCenter>();
    NotificationCenter::setDefaultCenter(center);
    ClassRegistry::shared().registerClass<RecordingSceneDelegate>("RecordingSceneDelegate");
    // The application is made after the scene delegate is registered, with the backend that counts
    // connected scenes.
    app = Application::make(backend);
    for (const auto* name :
         {&SceneWillConnectNotification, &SceneDidActivateNotification, &ApplicationWillResignActiveNotification,
          &ApplicationDidBecomeActiveNotification, &ApplicationDidEnterBackgroundNotification,
          &ApplicationWillEnterForegroundNotification, &ApplicationWillTerminateNotification}) {
      tokens.push_back(center->addObserver(*name, nullptr, nullptr, [this](const Notification& n) {
        // The sender is logged as "app" for the application, as its configuration name for a
        // scene, and as "scene" otherwise.
        std::string who = std::dynamic_pointer_cast<Application>(n.object) ? "app" : "scene";
        if (auto scene = std::dynamic_pointer_cast<Scene>(n.object)) who = scene->session()->configuration().name;
        log.push_back(n.name + " " + who);
      }));
    }
  }
  // Only the globals need clearing; the center and its observers belong to the fixture.
  void TearDown() override {
    NotificationCenter::setDefaultCenter(nullptr);
    MainQueue::setMain(nullptr);
    journal = nullptr;
  }
  // Builds an application-role configuration that uses the recording scene delegate.
  static SceneConfiguration config(std::string name) {
    return SceneConfiguration{std::move(name), WindowSceneSessionRoleApplication, "RecordingSceneDelegate"};
  }

  std::vector<std::string> log;
  std::shared_ptr<MainQueue> queue;
  std::shared_ptr<NotificationCenter> center;
  std::shared_ptr<HeadlessBackend> backend = std::make_shared<HeadlessBackend>();
  std::shared_ptr<Application> app;
  std::vector<NotificationCenter::Token> tokens;
};

}  // namespace

TEST_F(ApplicationTest, LaunchAnswersTheDelegateAndPassesNoOptionsAsNone) {
  EXPECT_TRUE(app->finishLaunching(std::nullopt)) << "no delegate: true";
  app->setDelegate(std::make_shared<RecordingAppDelegate>());
  // Once a delegate is set, its false is passed through.
  EXPECT_FALSE(app->finishLaunching(std::nullopt));
  // Even an empty LaunchOptions counts as options and is logged as such.
  app->finishLaunching(LaunchOptions{});
  EXPECT_EQ(log, (std::vector<std::string>{"launch", "launch with options"}));
}

TEST_F(ApplicationTest, ConnectingASceneNotifiesThenActivatesIt) {
  auto scene = app->connectWindowScene(config("one"));
  ASSERT_TRUE(scene);
  EXPECT_TRUE(std::dynamic_pointer_cast<RecordingSceneDelegate>(scene->delegate()));
  EXPECT_EQ(scene->activationState(), SceneActivationState::ForegroundActive);
  EXPECT_EQ(app->applicationState(), ApplicationState::Active);
  EXPECT_EQ(backend->connectedScenes(), 1);
  // The order is: the will-connect notice, the delegate's connect, foreground, active, the scene's
  // activation notice, and then the application's.
  EXPECT_EQ(log, (std::vector<std::string>{"SceneWillConnectNotification one", "scene connect one", "scene foreground",
                                           "scene active", "SceneDidActivateNotification one",
                                           "ApplicationDidBecomeActiveNotification app"}));
}

TEST_F(ApplicationTest, AnUnknownDelegateClassGivesASceneWithoutDelegate) {
  auto scene = app->connectWindowScene(SceneConfiguration{"x", WindowSceneSessionRoleApplication, "NoSuchClass"});
  // An unknown class leaves the scene without a delegate, but it still comes up foreground active.
  EXPECT_EQ(scene->delegate(), nullptr);
  EXPECT_EQ(scene->activationState(), SceneActivationState::ForegroundActive);
}

TEST_F(ApplicationTest, ApplicationStateFollowsTheMostActiveScene) {
  auto one = app->connectWindowScene(config("one"));
  auto two = app->connectWindowScene(config("two"));
  log.clear();

  // Only the scene resigns here; the application posts nothing because it stays Active.
  app->deactivate(one);  // two is still active
  EXPECT_EQ(log, (std::vector<std::string>{"scene resign"}));
  log.clear();

  app->enterBackground(two);  // resigns, then backgrounds; one is inactive in the foreground
  EXPECT_EQ(log, (std::vector<std::string>{"scene resign", "ApplicationWillResignActiveNotification app",
                                           "scene background"}));
  // The state is Inactive because one is still in the foreground, though not active.
  EXPECT_EQ(app->applicationState(), ApplicationState::Inactive);
  log.clear();

  // The last foreground scene leaving posts did-enter-background, but no resign notice, since the
  // application was already inactive.
  app->enterBackground(one);
  EXPECT_EQ(log, (std::vector<std::string>{"scene background", "ApplicationDidEnterBackgroundNotification app"}));
  log.clear();

  app->enterBackground(one);  // already there
  EXPECT_TRUE(log.empty());

  // Coming back from the background passes through the foreground first, so the application posts
  // will-enter-foreground before did-become-active.
  app->activate(two);
  EXPECT_EQ(log, (std::vector<std::string>{"scene foreground", "ApplicationWillEnterForegroundNotification app",
                                           "scene active", "SceneDidActivateNotification two",
                                           "ApplicationDidBecomeActiveNotification app"}));
}

TEST_F(ApplicationTest, EachActivationOfASceneIsNotifiedWithThatScene) {
  auto one = app->connectWindowScene(config("one"));
  std::vector<std::shared_ptr<Object>> activated;
  auto token = center->addObserver(SceneDidActivateNotification, nullptr, nullptr,
                                   [&](const Notification& n) { activated.push_back(n.object); });
  app->deactivate(one);
  app->activate(one);
  app->activate(one);  // already active: nothing
  app->deactivate(one);
  app->activate(one);
  // There are two real activations, so two notices, each carrying the scene itself.
  EXPECT_EQ(activated, (std::vector<std::shared_ptr<Object>>{one, one}));
  center->removeObserver(token);
}

TEST_F(ApplicationTest, TerminateNotifiesOnceDisconnectsAndQuitsTheLoop) {
  app->setDelegate(std::make_shared<RecordingAppDelegate>());
  auto one = app->connectWindowScene(config("one"));
  log.clear();
  bool ranAfter = false;
  // The queued terminate quits the loop, so the block queued after it never runs.
  queue->async([&] { app->terminate(); });
  queue->async([&] { ranAfter = true; });
  queue->run();  // returns once terminate quits it
  EXPECT_FALSE(ranAfter);
  // A second terminate adds nothing, and the log keeps a single set of entries.
  app->terminate();
  // The order is: the delegate's will-terminate, then the notification, then the scene's
  // disconnect.
  EXPECT_EQ(
      log, (std::vector<std::string>{"app terminate", "ApplicationWillTerminateNotification app", "scene disconnect"}));
  EXPECT_TRUE(app->connectedScenes().empty());
  EXPECT_EQ(one->activationState(), SceneActivationState::Unattached);
  EXPECT_EQ(backend->connectedScenes(), 0);
  // After termination, a newly connected scene stays Unattached.
  EXPECT_EQ(app->connectWindowScene(config("late"))->activationState(), SceneActivationState::Unattached);
}

TEST_F(ApplicationTest, DisconnectingTheLastSceneLeavesTheApplicationInTheBackground) {
  auto one = app->connectWindowScene(config("one"));
  log.clear();
  // Disconnecting the only active scene first walks it through resign and background, with the
  // application's notices, before the delegate hears the disconnect.
  app->disconnect(one);
  EXPECT_EQ(log,
            (std::vector<std::string>{"scene resign", "ApplicationWillResignActiveNotification app", "scene background",
                                      "ApplicationDidEnterBackgroundNotification app", "scene disconnect"}));
  EXPECT_EQ(app->applicationState(), ApplicationState::Background);
}
