/*
 * Registers the classes the runtime looks up by name, then builds the module host's app-delegate
 * subscribers.
 */
#include "apps/mobile/ios/Tolvarin/ShellClasses.h"

#include "apps/mobile/ios/Tolvarin/AppDelegate.h"
#include "apps/mobile/ios/Tolvarin/SceneDelegate.h"
#include "generated/ModulesProvider.h"
#include "host/modules/AppDelegateBase.h"
#include "platform/foundation/ClassRegistry.h"

void registerShellClasses() {
  auto& registry = platform::ClassRegistry::shared();
  registry.registerClass<AppDelegate>(AppDelegate::className);
  registry.registerClass<SceneDelegate>("SceneDelegate");
  ModulesProvider::registerClass();
  // Built here, before any application delegate exists, so that the launch fan-out finds them.
  host::AppDelegateBase::registerSubscribers();
}
