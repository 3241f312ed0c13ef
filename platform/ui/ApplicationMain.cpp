#include "platform/ui/ApplicationMain.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "platform/dispatch/MainQueue.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/ClassRegistry.h"
#include "platform/foundation/PlistValue.h"
#include "platform/ui/Application.h"
#include "platform/ui/HeadlessBackend.h"
#include "platform/ui/SceneManifest.h"
#include "platform/ui/SdlBackend.h"
#include "platform/ui/TerminationSignals.h"
#include "platform/ui/WindowSceneDelegate.h"

namespace platform {

namespace {
// Headless without a display; SDL windows on one. None when a display is
// named but no window can be opened on it: carrying on headless would leave
// a running application nobody can see or close.
std::shared_ptr<WindowBackend> chooseBackend() {
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) return std::make_shared<HeadlessBackend>();
  if (auto sdl = SdlBackend::make()) return sdl;
  std::fprintf(stderr, "ApplicationMain: cannot open windows on display \"%s\"\n", display);
  return nullptr;
}

// The application's Info.plist: Contents/Info.plist of the main bundle.
std::string mainInfoPlistPath() {
  auto bundle = Bundle::mainBundle();
  return bundle ? (std::filesystem::path(bundle->bundlePath()) / "Contents" / "Info.plist").string() : std::string();
}

// The window-scene configuration the application declares; none, with a
// message, when its Info.plist cannot be read or names a scene delegate
// class nobody registered (the application would show nothing, silently).
std::optional<SceneConfiguration> declaredSceneConfiguration() {
  const std::string path = mainInfoPlistPath();
  const auto plist = path.empty() ? std::nullopt : PlistValue::dictionaryFromFile(path);
  if (!plist) {
    std::fprintf(stderr, "ApplicationMain: cannot read the application's Info.plist \"%s\"\n", path.c_str());
    return std::nullopt;
  }
  // A property list that declares no scene gets the default one, without
  // a delegate.
  auto configuration = SceneManifest::windowSceneConfiguration(*plist).value_or(
      SceneConfiguration{"Default Configuration", WindowSceneSessionRoleApplication, ""});
  const std::string& name = configuration.delegateClassName;
  if (!name.empty() && !std::dynamic_pointer_cast<WindowSceneDelegate>(ClassRegistry::shared().make(name))) {
    std::fprintf(stderr, "ApplicationMain: no scene delegate class named \"%s\"\n", name.c_str());
    return std::nullopt;
  }
  return configuration;
}
}  // namespace

int ApplicationMain(int argc, char** argv, const std::optional<std::string>& principalClassName,
                    const std::optional<std::string>& delegateClassName) {
  if (principalClassName && !principalClassName->empty() && *principalClassName != "Application") {
    std::fprintf(stderr, "ApplicationMain: no application class named \"%s\"\n", principalClassName->c_str());
    return EXIT_FAILURE;
  }
  TerminationSignals signals([](int) {
    MainQueue::main().async([] {
      if (auto application = Application::shared()) application->terminate();
    });
  });
  auto queue = MainQueue::mainShared();
  queue->bindToCurrentThread();

  std::shared_ptr<ApplicationDelegate> delegate;
  if (delegateClassName && !delegateClassName->empty()) {
    delegate = std::dynamic_pointer_cast<ApplicationDelegate>(ClassRegistry::shared().make(*delegateClassName));
    if (!delegate) {
      std::fprintf(stderr, "ApplicationMain: no application delegate class named \"%s\"\n", delegateClassName->c_str());
      return EXIT_FAILURE;
    }
  }

  auto configuration = declaredSceneConfiguration();
  if (!configuration) return EXIT_FAILURE;
  auto backend = chooseBackend();
  if (!backend) return EXIT_FAILURE;
  auto previousWaiter = backend->waiter() ? std::make_shared<ConditionWaiter>() : nullptr;
  if (auto waiter = backend->waiter()) queue->setWaiter(waiter);
  auto application = Application::make(backend);
  Application::setShared(application);
  application->setDelegate(delegate);

  queue->async([application, configuration = *configuration] {
    application->finishLaunching(std::nullopt);
    application->connectWindowScene(configuration);
  });
  queue->run();

  // The application has terminated: a further termination signal changes
  // nothing, and the process ends normally.
  std::signal(SIGINT, SIG_IGN);
  std::signal(SIGTERM, SIG_IGN);
  // Native windows went with the scenes; SDL goes with the backend, so the
  // loop must not wait on it any longer. The application and its delegate are
  // let go here, in order, rather than among the process's static objects.
  if (previousWaiter) queue->setWaiter(previousWaiter);
  Application::setShared(nullptr);
  application.reset();
  delegate.reset();
  backend.reset();
  // Work still queued will never run: what it holds goes now, while the
  // process is whole, not in the queue's static destructor.
  queue->discardPending();
  return EXIT_SUCCESS;
}

}  // namespace platform
