#pragma once

// "TolvarinChime": short interface sounds played through the system sound
// service. The create hook registers the "opening" sound and each effect it
// finds (packaged "wav" resources, in the resource bundle "TolvarinChime" or
// directly in the bundle) once; the destroy hook releases them all. In
// between the four synchronous functions answer from what was registered:
//
//   "isAvailable"  true when the opening sound is registered
//   "play"         plays the opening sound; false when there is none
//   "effects"      the names of the registered effects (in no fixed order)
//   "playEffect"   plays the effect of exactly that name; false otherwise
//
// A sound that is missing or fails to register is simply absent; nothing is
// reported and no call fails.
//
// Registering reads and decodes every file, so the create hook hands it to a
// thread of its own and returns: the script starts without waiting for the
// sound files. The first call (or the destroy hook) waits for it to finish,
// so every answer is the same as if the hook had registered them itself.
//
// Thread rules: everything runs on the script thread but the registration,
// whose results pass back through the thread's join. The host runs the
// create hook before the first call and the destroy hook after the last, so
// the module takes no lock.

#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host/modules/ModuleBase.h"
#include "platform/audio/SystemSounds.h"
#include "platform/foundation/URL.h"

class TolvarinChimeModule final : public host::ModuleBase {
 public:
  using host::ModuleBase::ModuleBase;
  ~TolvarinChimeModule() override;

  host::ModuleDefinition definition() override;

  // The seven effect names, in their fixed order.
  static const std::vector<std::string>& effectNames();

 private:
  // The file URL of the "wav" resource name: the resource bundle
  // "TolvarinChime" of the class's bundle, then the class's bundle, then the
  // same two of the main bundle.
  static std::optional<platform::URL> file(const std::string& name);
  // The system sound registered for the resource name, or 0.
  static platform::SystemSoundID registered(const std::string& name);

  void create();
  void destroy();
  // Waits for the registration the create hook started, once.
  void awaitRegistration() const;
  bool isAvailable() const;
  bool play() const;
  std::vector<std::string> effects() const;
  bool playEffect(const std::string& name) const;

  platform::SystemSoundID sound_ = 0;
  // Bare effect name -> its registered sound; never holds 0.
  std::map<std::string, platform::SystemSoundID> effects_;
  // Fills sound_ and effects_ while running; joined before either is read.
  mutable std::thread registration_;
};
