#include "platform/ui/ApplicationMain.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "platform/dispatch/MainQueue.h"
#include "platform/foundation/ClassRegistry.h"
#include "platform/ui/Application.h"
#include "platform/ui/HeadlessBackend.h"
#include "platform/ui/SceneManifest.h"
#include "platform/ui/SdlBackend.h"
#include "platform/ui/TerminationSignals.h"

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

// Contents/Info.plist of the bundle whose Contents/<platform>/ folder holds
// the executable.
std::string mainInfoPlistPath() {
  std::error_code error;
  auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return {};
  return (executable.parent_path().parent_path() / "Info.plist").string();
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

  auto backend = chooseBackend();
  if (!backend) return EXIT_FAILURE;
  auto previousWaiter = backend->waiter() ? std::make_shared<ConditionWaiter>() : nullptr;
  if (auto waiter = backend->waiter()) queue->setWaiter(waiter);
  auto application = Application::make(backend);
  Application::setShared(application);
  application->setDelegate(delegate);

  auto configuration = SceneManifest::windowSceneConfiguration(mainInfoPlistPath());
  queue->async([application, configuration] {
    application->finishLaunching(std::nullopt);
    application->connectWindowScene(
        configuration.value_or(SceneConfiguration{"Default Configuration", WindowSceneSessionRoleApplication, ""}));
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
  return EXIT_SUCCESS;
}

}  // namespace platform
