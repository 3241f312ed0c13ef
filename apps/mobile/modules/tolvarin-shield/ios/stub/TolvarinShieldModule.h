#pragma once

// "TolvarinShield" as built for this platform: the whole app-shield
// interface, with no shield behind it. Every function takes its declared
// arguments and ignores them; "isAvailable" answers false, "isMac" the
// process's flag, "listApps" an empty list, and every other function the one
// constant state that says the shield is not available. Nothing is kept
// between calls, nothing fails and no promise is rejected.
//
// Thread rules: "isAvailable" and "isMac" on the script thread; the
// asynchronous functions on the module host's queue. No shared state.

#include "host/modules/ModuleBase.h"

class TolvarinShieldModule final : public host::ModuleBase {
 public:
  using host::ModuleBase::ModuleBase;

  host::ModuleDefinition definition() override;

 private:
  // A new state object, made from constants only. Any thread.
  static host::Object state();
};
