/*
 * Tests ApplicationMain end to end against a main bundle in a temporary folder. It reads the scene
 * manifest from that bundle's Info.plist, builds the named delegates from the class registry,
 * launches, connects one scene and runs the main queue until terminate, answering 0. An unreadable
 * plist, a missing or wrong scene delegate class, an unknown class name or an unreachable display
 * each answer EXIT_FAILURE with a reason on standard error. Each test installs and then clears its
 * own main queue, notification center and the steps pointer.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <vector>

#include "platform/dispatch/MainQueue.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/ClassRegistry.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/Application.h"
#include "platform/ui/ApplicationMain.h"
#include "platform/ui/LifecycleNotifications.h"
#include "platform/ui/WindowSceneDelegate.h"
#include "tests/support/TempDir.h"

using namespace platform;
using testing_support::TempDir;

namespace {

// Delegates are built by class name through the registry, so they report through this pointer;
// each test points it at a local vector and clears it before that vector goes away.
std::vector<std::string>* steps = nullptr;

// Records the launch, then ends the application once its scene is up.
struct QuittingDelegate : Object, ApplicationDelegate {
  // Launch records whether options came and whether a scene exists yet, then queues the
  // termination so that it runs only once the loop is going and the scene is connected.
  bool didFinishLaunchingWithOptions(const ApplicationRef& application,
                                     const std::optional<LaunchOptions>& options) override {
    steps->push_back(options ? "launch with options" : "launch");
    steps->push_back(application->connectedScenes().empty() ? "no scene yet" : "a scene already");
    // The application is captured by value so it is still held when the block runs later.
    MainQueue::main().async([application] {
      steps->push_back(std::to_string(application->connectedScenes().size()) + " scene");
      application->terminate();
    });
    return true;
  }
  void applicationWillTerminate(const ApplicationRef&) override { steps->push_back("terminate"); }
};

// A main bundle in a temporary folder whose Contents/Info.plist holds text
// (none: no Info.plist at all); the process's own comes back at the end.
class MainBundle {
 public:
  // The Contents folder is always made; the plist is written only when text is given, so none
  // tests the missing-file case.
  explicit MainBundle(const std::optional<std::string>& infoPlist) {
    std::filesystem::create_directories(dir_ / "Contents");
    if (infoPlist) testing_support::writeFile(dir_ / "Contents" / "Info.plist", *infoPlist);
    Bundle::setMainBundle(Bundle::bundleWithPath(dir_.str()));
  }
  ~MainBundle() { Bundle::setMainBundle(nullptr); }
  std::string infoPlistPath() const { return (dir_ / "Contents" / "Info.plist").string(); }

 private:
  TempDir dir_;
};

// Builds the smallest property list declaring one application-role scene configuration whose
// delegate class is className.
std::string plistDeclaringSceneDelegate(const std::string& className) {
  return R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>
  <key>UIApplicationSceneManifest</key><dict>
    <key>UISceneConfigurations</key><dict>
      <key>UIWindowSceneSessionRoleApplication</key><array><dict>
        <key>UISceneConfigurationName</key><string>Default Configuration</string>
        <key>UISceneDelegateClassName</key><string>)" +
         className + R"(</string>
      </dict></array>
    </dict>
  </dict>
</dict></plist>
)";
}

// Keeps every default delegate behaviour; it only has to exist in the registry under its name.
struct PlainSceneDelegate : WindowSceneDelegate {};

}  // namespace

TEST(ApplicationMain, LaunchesConnectsASceneRunsAndAnswersZeroOnceTerminated) {
  unsetenv("DISPLAY");  // headless
  // The scene delegate is registered first so the manifest's class name can be found.
  ClassRegistry::shared().registerClass<PlainSceneDelegate>("PlainSceneDelegate");
  MainBundle bundle(plistDeclaringSceneDelegate("PlainSceneDelegate"));
  std::vector<std::string> recorded;
  steps = &recorded;
  // A fresh queue and center keep blocks and observers from earlier tests out of this run.
  MainQueue::setMain(std::make_shared<MainQueue>());
  NotificationCenter::setDefaultCenter(std::make_shared<NotificationCenter>());
  ClassRegistry::shared().registerClass<QuittingDelegate>("QuittingDelegate");
  // No application class name is given, only the delegate's.
  EXPECT_EQ(ApplicationMain(0, nullptr, std::nullopt, std::string("QuittingDelegate")), 0);
  // The launch sees no scene, and the queued block later sees one; terminate then reaches the
  // delegate.
  EXPECT_EQ(recorded, (std::vector<std::string>{"launch", "no scene yet", "1 scene", "terminate"}));
  // Once ApplicationMain returns, the shared application has been cleared.
  EXPECT_EQ(Application::shared(), nullptr);
  // ApplicationMain leaves late termination signals ignored up to the exit;
  // this process goes on.
  std::signal(SIGINT, SIG_DFL);
  std::signal(SIGTERM, SIG_DFL);
  // The globals are cleared again so later tests start without them.
  steps = nullptr;
  NotificationCenter::setDefaultCenter(nullptr);
  MainQueue::setMain(nullptr);
}

// An application that cannot read its Info.plist, or whose scene delegate
// class is not there, would run without a window or a script and say
// nothing: it says why on standard error and answers 1 instead, before
// anything is launched.
TEST(ApplicationMain, AnUnreadableInfoPlistOrAnUnknownSceneDelegateIsAFatalErrorAnswered) {
  unsetenv("DISPLAY");
  MainQueue::setMain(std::make_shared<MainQueue>());
  NotificationCenter::setDefaultCenter(std::make_shared<NotificationCenter>());
  ClassRegistry::shared().registerClass<QuittingDelegate>("QuittingDelegate");
  // A registered class that is not a scene delegate must fail the same way as a name never
  // registered.
  ClassRegistry::shared().registerClass<QuittingDelegate>("NotASceneDelegate");
  struct Case {
    const char* name;
    std::optional<std::string> infoPlist;
    std::string said;
  } cases[] = {
      {"missing", std::nullopt, "cannot read the application's Info.plist"},
      {"not a property list", std::string("not a plist"), "cannot read the application's Info.plist"},
      {"unregistered scene delegate", plistDeclaringSceneDelegate("NoSuchSceneDelegate"),
       "no scene delegate class named \"NoSuchSceneDelegate\""},
      {"not a scene delegate", plistDeclaringSceneDelegate("NotASceneDelegate"),
       "no scene delegate class named \"NotASceneDelegate\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case's bundle lasts one iteration, and its destructor puts the process's own bundle
    // back before the next case.
    MainBundle bundle(c.infoPlist);
    std::vector<std::string> recorded;
    steps = &recorded;
    testing::internal::CaptureStderr();
    const int status = ApplicationMain(0, nullptr, std::nullopt, std::string("QuittingDelegate"));
    const std::string said = testing::internal::GetCapturedStderr();
    steps = nullptr;
    EXPECT_EQ(status, EXIT_FAILURE);
    EXPECT_NE(said.find(c.said), std::string::npos) << said;
    // An empty record means didFinishLaunchingWithOptions never ran.
    EXPECT_TRUE(recorded.empty()) << "nothing was launched";
    EXPECT_EQ(Application::shared(), nullptr);
  }
  NotificationCenter::setDefaultCenter(nullptr);
  MainQueue::setMain(nullptr);
}

TEST(ApplicationMain, AnUnknownClassNameIsAFatalErrorAnswered) {
  // Either unknown name is enough on its own to fail.
  EXPECT_EQ(ApplicationMain(0, nullptr, std::nullopt, std::string("NoSuchDelegate")), EXIT_FAILURE);
  EXPECT_EQ(ApplicationMain(0, nullptr, std::string("NoSuchApplication"), std::nullopt), EXIT_FAILURE);
}

// A display that cannot be reached is an error, not an invisible application.
TEST(ApplicationMain, ADisplayThatCannotBeOpenedIsAFatalErrorAnswered) {
  TempDir dir;
  MainBundle bundle(plistDeclaringSceneDelegate(""));
  setenv("DISPLAY", "unix:9999.0", 1);  // no server listens there
  // XAUTHORITY names a file the temporary folder never holds, so no credentials are found.
  setenv("XAUTHORITY", (dir / "none").c_str(), 1);
  unsetenv("SDL_VIDEODRIVER");  // left to SDL, which falls back to drawing offscreen
  MainQueue::setMain(std::make_shared<MainQueue>());
  ClassRegistry::shared().registerClass<QuittingDelegate>("QuittingDelegate");
  testing::internal::CaptureStderr();
  const int status = ApplicationMain(0, nullptr, std::nullopt, std::string("QuittingDelegate"));
  const std::string said = testing::internal::GetCapturedStderr();
  // DISPLAY is unset at once so later tests stay headless.
  unsetenv("DISPLAY");
  EXPECT_EQ(status, EXIT_FAILURE);
  EXPECT_NE(said.find("cannot open windows on display \"unix:9999.0\""), std::string::npos) << said;
  EXPECT_EQ(Application::shared(), nullptr);
  MainQueue::setMain(nullptr);
}
