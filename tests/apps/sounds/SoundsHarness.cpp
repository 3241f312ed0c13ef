/*
 * Builds a test fixture for the sounds module. It runs on a manual clock, with a main queue and a
 * virtual audio device built on that clock. The fixture also installs fresh shared audio,
 * notification, now-playing, remote-command and file-manager instances, and serves sounds from a
 * loopback server. The constructor installs every shared instance and only then makes the module.
 * The destructor destroys the module first and clears the instances afterwards. Tests reach the
 * module only through its definition's functions: "play" is async and answers through a promise,
 * and the other functions are called synchronously. CountingFileManager counts each overridden
 * call by name under its mutex and then forwards it unchanged to the base FileManager.
 */
#include "tests/apps/sounds/SoundsHarness.h"

#include <sndfile.h>

#include <cmath>

#include "platform/foundation/URLSession.h"

using namespace platform;
using testing_support::LoopbackServer;

std::vector<URL> CountingFileManager::URLsForDirectory(SearchPathDirectory d, SearchPathDomainMask m) {
  return FileManager::URLsForDirectory(d, m);
}
bool CountingFileManager::createDirectory(const std::string& path, bool withIntermediates, std::optional<mode_t> mode) {
  count("createDirectory");
  return FileManager::createDirectory(path, withIntermediates, mode);
}
bool CountingFileManager::fileExists(const std::string& path, bool* isDirectory) {
  count("fileExists");
  return FileManager::fileExists(path, isDirectory);
}
bool CountingFileManager::removeItem(const std::string& path) {
  count("removeItem");
  return FileManager::removeItem(path);
}
bool CountingFileManager::moveItem(const std::string& source, const std::string& destination) {
  count("moveItem");
  return FileManager::moveItem(source, destination);
}
bool CountingFileManager::replaceItem(const std::string& original, const std::string& replacement) {
  count("replaceItem");
  return FileManager::replaceItem(original, replacement);
}
std::optional<std::string> CountingFileManager::contentsAtPath(const std::string& path) {
  count("contentsAtPath");
  return FileManager::contentsAtPath(path);
}
std::optional<MappedFile> CountingFileManager::mappedContentsAtPath(const std::string& path) {
  count("mappedContentsAtPath");
  return FileManager::mappedContentsAtPath(path);
}
// Returns a copy taken under the lock, so a test can read it while other threads keep counting.
std::map<std::string, int> CountingFileManager::counts() {
  std::lock_guard lock(mutex_);
  return counts_;
}
void CountingFileManager::reset() {
  std::lock_guard lock(mutex_);
  counts_.clear();
}
// operator[] starts a new name at zero, so the first call of an operation records 1.
void CountingFileManager::count(const std::string& name) {
  std::lock_guard lock(mutex_);
  ++counts_[name];
}

// The clock is made first because the queue and the device are both built on it. Each object is
// then set as the process-wide shared instance, and the destructor clears them again.
SoundsTest::SoundsTest() {
  clock = std::make_shared<ManualClock>();
  queue = std::make_shared<MainQueue>(clock);
  MainQueue::setMain(queue);
  device = std::make_shared<VirtualAudioDevice>(clock, kRate, 1);
  // Records a click wherever a sample rises above 0.5 from a sample at or below it. previous_
  // carries across buffers, so a rise at index 0 is judged against the last sample of the previous
  // buffer. For example, if the buffer starting at firstFrame 16000 holds 0.9 at index 3 after a
  // 0.2, 16003 is recorded.
  device->setTap([this](const float* frames, int64_t count, int64_t firstFrame) {
    for (int64_t i = 0; i < count; ++i) {
      if (frames[i] > 0.5f && previous_ <= 0.5f) clicks.push_back(firstFrame + i);
      previous_ = frames[i];
    }
  });
  engine = std::make_shared<AudioEngine>(device);
  AudioEngine::setShared(engine);
  session = std::make_shared<AudioSession>();
  AudioSession::setSharedInstance(session);
  notifications = std::make_shared<NotificationCenter>();
  NotificationCenter::setDefaultCenter(notifications);
  nowPlaying = std::make_shared<NowPlayingInfoCenter>();
  NowPlayingInfoCenter::setDefaultCenter(nowPlaying);
  // Each now-playing change, including a cleared one, is stored with the device time at which it
  // happened. The token is kept in a member for the fixture's life.
  nowPlayingToken_ = nowPlaying->addListener(
      [this](const std::optional<NowPlayingInfo>& info) { nowPlayingSets.emplace_back(deviceTime(), info); });
  commands = std::make_shared<RemoteCommandCenter>();
  RemoteCommandCenter::setSharedCommandCenter(commands);
  const std::string caches = (temp / "caches").string();
  // The environment lookup answers only XDG_CACHE_HOME and points it into the temporary folder.
  // Any other name reads as unset.
  files = std::make_shared<CountingFileManager>([caches](const std::string& name) -> std::optional<std::string> {
    if (name == "XDG_CACHE_HOME") return caches;
    return std::nullopt;
  });
  FileManager::setDefaultManager(files);
  URLSession::setShared(std::make_shared<URLSession>());
  server = std::make_unique<LoopbackServer>();
  // Made last, so that the module is built only after every shared instance above is installed.
  makeModule();
}

SoundsTest::~SoundsTest() {
  destroyModule();
  // The session's cached connections would hold the server's keep-alive
  // workers: close them first.
  URLSession::setShared(nullptr);
  server.reset();
  // Let late completions (downloads, hand-overs) run before the queue goes.
  queue->drain();
  // Cleared in the reverse of the order in which the constructor installed them.
  FileManager::setDefaultManager(nullptr);
  RemoteCommandCenter::setSharedCommandCenter(nullptr);
  NowPlayingInfoCenter::setDefaultCenter(nullptr);
  NotificationCenter::setDefaultCenter(nullptr);
  AudioSession::setSharedInstance(nullptr);
  AudioEngine::setShared(nullptr);
  MainQueue::setMain(nullptr);
}

// Replaces the context, module and definition without running an earlier module's destroy hook, so
// call destroyModule first when swapping modules.
std::shared_ptr<TolvarinSoundsModule> SoundsTest::makeModule() {
  context = std::make_shared<host::AppContext>();
  // Every event must be onSoundState with exactly two keys. A missing or non-string status stays
  // empty. A missing left stays 0, while a left that is not a number becomes -1.
  context->setEventSink([this](const std::string& name, const host::Object& payload) {
    EXPECT_EQ(name, "onSoundState");
    EXPECT_EQ(payload.size(), 2u);
    SoundEvent event;
    if (auto it = payload.find("status"); it != payload.end() && it->second.asString())
      event.status = *it->second.asString();
    if (auto it = payload.find("left"); it != payload.end()) event.left = it->second.asDouble().value_or(-1);
    std::lock_guard lock(mutex_);
    events_.push_back(event);
  });
  module = std::make_shared<TolvarinSoundsModule>(context);
  definition = module->definition();
  // createHook() returns the hook itself, which is called at once.
  definition->createHook()();
  return module;
}

void SoundsTest::destroyModule() {
  // The early return makes a second call, such as the one in the destructor, a no-op.
  if (!module) return;
  definition->destroyHook()();
  definition.reset();
  module.reset();
}

std::filesystem::path SoundsTest::writeSound(const std::string& name, double seconds) {
  auto path = temp / "sounds-made" / name;
  std::filesystem::create_directories(path.parent_path());
  SF_INFO info{};
  info.samplerate = kRate;
  info.channels = 1;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  EXPECT_NE(file, nullptr);
  const auto frames = static_cast<sf_count_t>(std::llround(seconds * kRate));
  std::vector<float> samples(static_cast<size_t>(frames), 0.0f);
  if (!samples.empty()) samples[0] = 0.9f;
  sf_writef_float(file, samples.data(), frames);
  sf_close(file);
  return path;
}

std::string SoundsTest::serveSound(const std::string& urlPath, double seconds) {
  // Takes the text after the last slash: "/one/a.wav" gives "a.wav", and a path with no slash is
  // used whole. A trailing slash gives an empty name, so the file is written as "sound.wav"
  // instead.
  auto name = urlPath.substr(urlPath.find_last_of('/') + 1);
  server->serveFile(urlPath, writeSound(name.empty() ? "sound.wav" : name, seconds));
  return server->url(urlPath);
}

std::shared_ptr<std::optional<bool>> SoundsTest::play(const std::string& url, double length, double minutes,
                                                      const std::string& title, double from) {
  // Stays empty until the module settles the promise, then holds its bool.
  auto answer = std::make_shared<std::optional<bool>>();
  auto* function = definition->findFunction("play");
  EXPECT_NE(function, nullptr);
  EXPECT_TRUE(function->isAsync);
  auto converted = host::convertArguments("play", {url, length, minutes, title, from}, function->arguments);
  EXPECT_TRUE(converted.ok()) << converted.error;
  function->asyncBody(converted.values, host::Promise([answer](host::Value value) {
                        EXPECT_TRUE(value.isBool());
                        *answer = value.asBool();
                      }));
  return answer;
}

host::Value SoundsTest::call(const std::string& name, std::vector<host::Value> arguments) {
  auto* function = definition->findFunction(name);
  EXPECT_NE(function, nullptr) << name;
  // A missing function fails the test and returns a default Value. An async function is flagged,
  // but its syncBody is still called.
  if (!function) return {};
  EXPECT_FALSE(function->isAsync) << name;
  auto converted = host::convertArguments(name, arguments, function->arguments);
  EXPECT_TRUE(converted.ok()) << converted.error;
  return function->syncBody(converted.values);
}

std::string SoundsTest::stateStatus() {
  auto value = state();
  auto* status = value.find("status");
  // Missing or non-string status gives "", and stateLeft likewise gives -1 for a missing or
  // non-number left.
  return status && status->asString() ? *status->asString() : "";
}

double SoundsTest::stateLeft() {
  auto value = state();
  auto* left = value.find("left");
  return left ? left->asDouble().value_or(-1) : -1;
}

std::vector<SoundEvent> SoundsTest::events() {
  std::lock_guard lock(mutex_);
  return events_;
}

std::vector<std::string> SoundsTest::statuses() {
  std::vector<std::string> out;
  // Goes through events(), so the lock is held only while the list is copied.
  for (auto& e : events()) out.push_back(e.status);
  return out;
}

void SoundsTest::clearEvents() {
  std::lock_guard lock(mutex_);
  events_.clear();
}
