#include <gtest/gtest.h>
#include <stdlib.h>

#include <csignal>
#include <cstdlib>
#include <vector>

#include "platform/dispatch/MainQueue.h"
#include "platform/foundation/ClassRegistry.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/Application.h"
#include "platform/ui/ApplicationMain.h"
#include "platform/ui/LifecycleNotifications.h"

using namespace platform;

namespace {

std::vector<std::string>* steps = nullptr;

// Records the launch, then ends the application once its scene is up.
struct QuittingDelegate : Object, ApplicationDelegate {
  bool didFinishLaunchingWithOptions(const ApplicationRef& application,
                                     const std::optional<LaunchOptions>& options) override {
    steps->push_back(options ? "launch with options" : "launch");
    steps->push_back(application->connectedScenes().empty() ? "no scene yet" : "a scene already");
    MainQueue::main().async([application] {
      steps->push_back(std::to_string(application->connectedScenes().size()) + " scene");
      application->terminate();
    });
    return true;
  }
  void applicationWillTerminate(const ApplicationRef&) override { steps->push_back("terminate"); }
};

}  // namespace

TEST(ApplicationMain, LaunchesConnectsASceneRunsAndAnswersZeroOnceTerminated) {
  unsetenv("DISPLAY");  // headless
  std::vector<std::string> recorded;
  steps = &recorded;
  MainQueue::setMain(std::make_shared<MainQueue>());
  NotificationCenter::setDefaultCenter(std::make_shared<NotificationCenter>());
  ClassRegistry::shared().registerClass<QuittingDelegate>("QuittingDelegate");
  EXPECT_EQ(ApplicationMain(0, nullptr, std::nullopt, std::string("QuittingDelegate")), 0);
  EXPECT_EQ(recorded, (std::vector<std::string>{"launch", "no scene yet", "1 scene", "terminate"}));
  EXPECT_EQ(Application::shared(), nullptr);
  // ApplicationMain leaves late termination signals ignored up to the exit;
  // this process goes on.
  std::signal(SIGINT, SIG_DFL);
  std::signal(SIGTERM, SIG_DFL);
  steps = nullptr;
  NotificationCenter::setDefaultCenter(nullptr);
  MainQueue::setMain(nullptr);
}

TEST(ApplicationMain, AnUnknownClassNameIsAFatalErrorAnswered) {
  EXPECT_EQ(ApplicationMain(0, nullptr, std::nullopt, std::string("NoSuchDelegate")), EXIT_FAILURE);
  EXPECT_EQ(ApplicationMain(0, nullptr, std::string("NoSuchApplication"), std::nullopt), EXIT_FAILURE);
}
