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
#include "tests/support/TempDir.h"

using namespace platform;
using testing_support::TempDir;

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

// A display that cannot be reached is an error, not an invisible application.
TEST(ApplicationMain, ADisplayThatCannotBeOpenedIsAFatalErrorAnswered) {
  TempDir dir;
  setenv("DISPLAY", "unix:9999.0", 1);  // no server listens there
  setenv("XAUTHORITY", (dir / "none").c_str(), 1);
  unsetenv("SDL_VIDEODRIVER");  // left to SDL, which falls back to drawing offscreen
  MainQueue::setMain(std::make_shared<MainQueue>());
  ClassRegistry::shared().registerClass<QuittingDelegate>("QuittingDelegate");
  testing::internal::CaptureStderr();
  const int status = ApplicationMain(0, nullptr, std::nullopt, std::string("QuittingDelegate"));
  const std::string said = testing::internal::GetCapturedStderr();
  unsetenv("DISPLAY");
  EXPECT_EQ(status, EXIT_FAILURE);
  EXPECT_NE(said.find("cannot open windows on display \"unix:9999.0\""), std::string::npos) << said;
  EXPECT_EQ(Application::shared(), nullptr);
  MainQueue::setMain(nullptr);
}
