/*
 * Ties a window scene to the script host. On connect it checks the application delegate's types,
 * creates a window with an empty root controller, and starts a runtime through the delegate's
 * factory. The runtime gets a callback that finds the front-most presented controller. On
 * disconnect it stops that runtime. The window is held strongly here and handed to the provider,
 * while the callback holds it only weakly.
 */
#include "host/scene/HostSceneDelegate.h"

#include <cstdio>
#include <cstdlib>

#include "host/modules/AppDelegateBase.h"
#include "host/script/FactoryProvider.h"
#include "host/script/ScriptHostFactory.h"
#include "platform/dispatch/MainQueue.h"
#include "platform/ui/Application.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Window.h"
#include "platform/ui/WindowScene.h"

namespace host {

namespace {
// Flushes before aborting, because abort does not flush stdio buffers and the message could
// otherwise be lost.
[[noreturn]] void fatalError(const char* message) {
  std::fprintf(stderr, "Fatal error: %s\n", message);
  std::fflush(stderr);
  std::abort();
}

// Follows presentedViewController links from the root up to the top. Example: the root presents A
// and A presents B, so the answer is B. The answer is null once the window is gone or has no root
// controller.
std::shared_ptr<platform::ViewController> frontmost(const std::weak_ptr<platform::Window>& weakWindow) {
  auto window = weakWindow.lock();
  auto controller = window ? window->rootViewController() : nullptr;
  while (controller && controller->presentedViewController()) controller = controller->presentedViewController();
  return controller;
}
}  // namespace

void HostSceneDelegate::sceneWillConnectToSession(const std::shared_ptr<platform::Scene>& scene,
                                                  const std::shared_ptr<platform::SceneSession>& session,
                                                  const platform::ConnectionOptions& options) {
  platform::assertOnMainQueue();
  auto windowScene = std::dynamic_pointer_cast<platform::WindowScene>(scene);
  // A scene of any other kind gets no window and no runtime, and runtime_ stays empty.
  if (!windowScene) return;

  auto application = platform::Application::shared();
  auto delegate = application ? application->delegate() : nullptr;
  // Each check from here through the factory check aborts the process rather than leaving a
  // connected scene with no runtime.
  if (!dynamic_cast<AppDelegateBase*>(delegate.get())) {
    fatalError("the application delegate is not the module host's application delegate");
  }
  auto* provider = dynamic_cast<FactoryProvider*>(delegate.get());
  if (!provider) fatalError("the application delegate does not provide a script host factory");
  auto factory = provider->reactNativeFactory();
  if (!factory) fatalError("the application delegate has no script host factory");

  auto window = platform::Window::make(windowScene);
  // The window is stored before the runtime starts, so window() already answers it while startup
  // runs.
  window_ = window;
  provider->setWindow(window);
  window->setRootViewController(std::make_shared<platform::ViewController>());
  window->makeKeyAndVisible();

  // Modules present from the window's front-most controller, from the
  // runtime's first moment on.
  std::weak_ptr<platform::Window> weakWindow = window;
  // The callback captures the window weakly, so a runtime that keeps the callback does not keep
  // the window alive. No launch options are passed.
  runtime_ = factory->startReactNative(provider->moduleName(), window, std::nullopt,
                                       [weakWindow] { return frontmost(weakWindow); });
}

void HostSceneDelegate::sceneDidDisconnect(const std::shared_ptr<platform::Scene>& scene) {
  platform::assertOnMainQueue();
  // The runtime is moved out before it is stopped, so runtime_ is already empty during the stop. A
  // second disconnect finds nothing and returns.
  auto runtime = std::move(runtime_);
  runtime_.reset();
  if (!runtime) return;
  auto application = platform::Application::shared();
  auto delegate = application ? application->delegate() : nullptr;
  auto* provider = dynamic_cast<FactoryProvider*>(delegate.get());
  auto factory = provider ? provider->reactNativeFactory() : nullptr;
  // The runtime is stopped through the factory when the delegate still provides one, and otherwise
  // through its own stop.
  if (factory) {
    factory->stop(runtime);
  } else {
    runtime->stop();
  }
}

}  // namespace host
