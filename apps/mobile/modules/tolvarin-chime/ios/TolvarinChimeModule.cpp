/*
 * The create hook starts a thread that looks up wav files through file() and registers them as
 * system sounds. Each exported function and the destroy hook first joins that thread, then reads
 * sound_ or effects_. Lookup tries each candidate bundle's TolvarinChime resource bundle before
 * the candidate itself.
 */
#include "apps/mobile/modules/tolvarin-chime/ios/TolvarinChimeModule.h"

#include <memory>

#include "platform/foundation/Bundle.h"

using platform::SystemSoundID;

// Each function captures this and calls the member of the same name; playEffect takes the bare
// effect name.
host::ModuleDefinition TolvarinChimeModule::definition() {
  return host::ModuleDefinition()
      .name("TolvarinChime")
      .onCreate([this] { create(); })
      .onDestroy([this] { destroy(); })
      .function("isAvailable", [this] { return isAvailable(); })
      .function("play", [this] { return play(); })
      .function("effects", [this] { return effects(); })
      .function("playEffect", [this](const std::string& name) { return playEffect(name); });
}

const std::vector<std::string>& TolvarinChimeModule::effectNames() {
  static const std::vector<std::string> names = {"saved-a",    "saved-b",       "saved-c",          "sealed",
                                                 "sealed-alt", "letter-opened", "letter-opened-alt"};
  return names;
}

std::optional<platform::URL> TolvarinChimeModule::file(const std::string& name) {
  // Both candidates are searched even when they are the same bundle; the
  // resource bundle is opened afresh every time.
  const std::shared_ptr<platform::Bundle> candidates[] = {platform::Bundle::bundleForClass<TolvarinChimeModule>(),
                                                          platform::Bundle::mainBundle()};
  for (const auto& candidate : candidates) {
    if (!candidate) continue;
    if (auto resourceBundleURL = candidate->URLForResource("TolvarinChime", "bundle")) {
      if (auto resourceBundle = platform::Bundle::bundleWithURL(*resourceBundleURL)) {
        if (auto url = resourceBundle->URLForResource(name, "wav")) return url;
      }
    }
    if (auto url = candidate->URLForResource(name, "wav")) return url;
  }
  return std::nullopt;
}

SystemSoundID TolvarinChimeModule::registered(const std::string& name) {
  auto url = file(name);
  if (!url) return 0;
  SystemSoundID id = 0;
  if (platform::audioServicesCreateSystemSoundID(*url, &id) != platform::audioServicesNoError) return 0;
  return id;
}

// Joining here stops the registration thread from writing sound_ and effects_ after they are
// destroyed; a std::thread still joinable at destruction would terminate the process.
TolvarinChimeModule::~TolvarinChimeModule() { awaitRegistration(); }

void TolvarinChimeModule::create() {
  // Any earlier registration is joined first, since assigning to a joinable std::thread terminates
  // the process.
  awaitRegistration();
  registration_ = std::thread([this] {
    sound_ = registered("opening");
    for (const auto& name : effectNames()) {
      // The file is looked up as "effect-" plus the bare name (so "sealed" reads
      // effect-sealed.wav) but stored under the bare name; an id of 0 is refused, so effects_
      // never holds it.
      auto url = file("effect-" + name);
      if (!url) continue;
      SystemSoundID id = 0;
      if (platform::audioServicesCreateSystemSoundID(*url, &id) == platform::audioServicesNoError && id != 0) {
        effects_[name] = id;
      }
    }
  });
}

void TolvarinChimeModule::awaitRegistration() const {
  // After the first join the thread is no longer joinable, so later calls return at once.
  if (registration_.joinable()) registration_.join();
}

void TolvarinChimeModule::destroy() {
  awaitRegistration();
  if (sound_ != 0) platform::audioServicesDisposeSystemSoundID(sound_);
  // Resetting to 0 after disposal makes isAvailable and play answer false instead of using a
  // released id.
  sound_ = 0;
  for (const auto& [name, id] : effects_) platform::audioServicesDisposeSystemSoundID(id);
  effects_.clear();
}

bool TolvarinChimeModule::isAvailable() const {
  awaitRegistration();
  return sound_ != 0;
}

bool TolvarinChimeModule::play() const {
  awaitRegistration();
  if (sound_ == 0) return false;
  platform::audioServicesPlaySystemSound(sound_);
  return true;
}

std::vector<std::string> TolvarinChimeModule::effects() const {
  awaitRegistration();
  std::vector<std::string> names;
  names.reserve(effects_.size());
  for (const auto& [name, id] : effects_) names.push_back(name);
  return names;
}

bool TolvarinChimeModule::playEffect(const std::string& name) const {
  awaitRegistration();
  auto it = effects_.find(name);
  if (it == effects_.end()) return false;
  platform::audioServicesPlaySystemSound(it->second);
  return true;
}
