#pragma once

// The base of every native module. The host creates one instance per script
// runtime with that runtime's app context (held weakly: the runtime owns the
// context, the context never keeps a module alive), then asks it once for its
// module definition.
//
//   class TolvarinChimeModule final : public host::ModuleBase {
//    public:
//     using host::ModuleBase::ModuleBase;
//     host::ModuleDefinition definition() override;
//   };
//
// Thread rules: definition() is called once, on the script thread, right
// after construction. appContext() and sendEvent() may be called from any
// thread.

#include <memory>
#include <string>

#include "host/modules/AppContext.h"
#include "host/modules/ModuleDefinition.h"
#include "host/modules/Value.h"

namespace host {

class ModuleBase : public std::enable_shared_from_this<ModuleBase> {
 public:
  explicit ModuleBase(std::weak_ptr<AppContext> appContext) : appContext_(std::move(appContext)) {}
  virtual ~ModuleBase() = default;
  ModuleBase(const ModuleBase&) = delete;
  ModuleBase& operator=(const ModuleBase&) = delete;

  virtual ModuleDefinition definition() = 0;

  // The runtime's context, or null once the runtime is gone.
  std::shared_ptr<AppContext> appContext() const { return appContext_.lock(); }

  // Sends a module event with a string-keyed payload. The host delivers it,
  // on the script thread, to the listeners of every module of this runtime
  // whose definition lists the event name; a name no definition lists
  // reaches nobody. Does nothing once the runtime is gone.
  void sendEvent(const std::string& eventName, const Object& payload = {}) const;

 private:
  std::weak_ptr<AppContext> appContext_;
};

}  // namespace host
