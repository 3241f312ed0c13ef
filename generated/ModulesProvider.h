#pragma once

// The module registry: the native module classes and app-delegate
// subscriber classes the module host registers, in their fixed order, no
// script-host delegate handlers and empty code-signing entitlements. Every
// call builds its answer afresh; any instance answers the same.
//
// Thread rules: an instance on one thread at a time (see ModuleProvider).

#include "host/modules/ModuleProvider.h"

class ModulesProvider final : public host::ModuleProvider {
 public:
  std::vector<host::ModuleClass> getModuleClasses() const override;
  std::vector<host::SubscriberClass> getAppDelegateSubscribers() const override;
  std::vector<host::ScriptHostDelegateHandler> getReactDelegateHandlers() const override;
  host::CodeSigningEntitlements getAppCodeSignEntitlements() const override;

  // Registers the class under the name the module host looks up.
  static void registerClass();
};
