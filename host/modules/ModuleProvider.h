#pragma once

// The module registry as the application declares it: a class derived from
// ModuleProvider, registered with platform::ClassRegistry under
// kModuleProviderClassName. The host makes an instance whenever it needs the
// lists: once at program start for the app-delegate subscribers, once per
// script runtime for the modules. The base answers empty lists and empty
// entitlements.
//
// Thread rules: an instance is used on one thread at a time; the lookup may
// be called from any thread.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/modules/AppContext.h"
#include "host/modules/AppDelegateSubscriber.h"
#include "host/modules/ModuleBase.h"
#include "platform/foundation/Object.h"

namespace host {

// The runtime class name under which the host looks for the provider.
inline constexpr const char* kModuleProviderClassName = "ModulesProvider";

// A native module class: how to make one with a runtime's app context, and
// an optional name to register it under instead of its definition's name.
struct ModuleClass {
  std::function<std::shared_ptr<ModuleBase>(std::weak_ptr<AppContext>)> make;
  std::optional<std::string> name;
};

template <typename T>
ModuleClass moduleClass(std::optional<std::string> name = std::nullopt) {
  return {[](std::weak_ptr<AppContext> context) -> std::shared_ptr<ModuleBase> {
            return std::make_shared<T>(std::move(context));
          },
          std::move(name)};
}

using SubscriberClass = std::function<std::shared_ptr<AppDelegateSubscriber>()>;

template <typename T>
SubscriberClass subscriberClass() {
  return [] { return std::static_pointer_cast<AppDelegateSubscriber>(std::make_shared<T>()); };
}

// A script-host delegate handler: a package name and how to make the handler.
struct ScriptHostDelegateHandler {
  std::string packageName;
  std::function<std::shared_ptr<platform::Object>()> make;
};

struct CodeSigningEntitlements {
  std::optional<std::vector<std::string>> appGroups;

  // Reads the record from JSON text: an object whose optional "appGroups"
  // member is an array of strings. Text that is not such an object, or an
  // "appGroups" that is not an array of strings, answers no app groups.
  static CodeSigningEntitlements fromJSON(const std::string& text);
  bool operator==(const CodeSigningEntitlements&) const = default;
};

class ModuleProvider : public platform::Object {
 public:
  virtual std::vector<ModuleClass> getModuleClasses() const { return {}; }
  virtual std::vector<SubscriberClass> getAppDelegateSubscribers() const { return {}; }
  virtual std::vector<ScriptHostDelegateHandler> getReactDelegateHandlers() const { return {}; }
  virtual CodeSigningEntitlements getAppCodeSignEntitlements() const { return CodeSigningEntitlements::fromJSON("{}"); }

  // A new instance of the class registered under kModuleProviderClassName,
  // or of this base (empty lists) when none is registered or the registered
  // class is not a ModuleProvider.
  static std::shared_ptr<ModuleProvider> lookup();
};

}  // namespace host
