/*
 * Tests how the sounds module downloads, caches and reuses sound files. They run against a local
 * HTTP server, whose request counts are checked, and a cache folder, whose contents are checked
 * after each play, fetch or warm call. Gate holds a response until the test opens it, which keeps
 * a download in flight while a second play, a stop or a destroy happens. Downloads adds a gated
 * route and a direct fetch that records what the module's done callback got. SameNameRace adds a
 * route that answers its first request only after its second. Each test starts its work, then
 * drains the main queue or waits for a result before asserting.
 */
#include <future>
#include <thread>

#include "tests/apps/sounds/SoundsHarness.h"

using namespace platform;
namespace fs = std::filesystem;

namespace {

// Serves a sound only once the test opens the gate.
class Gate {
 public:
  // get_future may be called only once per promise, so that one future is shared, and every copy
  // handed out by future() waits on the same state.
  Gate() : future_(promise_.get_future().share()) {}
  // Opening on destruction releases any server handler still blocked in wait, so a test that fails
  // before calling open does not leave a server thread hung.
  ~Gate() { open(); }
  void open() {
    // exchange lets only the first call reach set_value. A second set_value would throw
    // std::future_error, and open runs twice in any test that opens the gate and then destroys it.
    if (!opened_.exchange(true)) promise_.set_value();
  }
  std::shared_future<void> future() const { return future_; }

 private:
  std::promise<void> promise_;
  std::shared_future<void> future_;
  // Set by the first open, so the promise is fulfilled once.
  std::atomic<bool> opened_{false};
};

// Returns the sorted file names in folder. The error_code overload makes a missing or unreadable
// folder give an empty list instead of throwing.
std::vector<std::string> entries(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (auto& entry : fs::directory_iterator(folder, ec)) names.push_back(entry.path().filename().string());
  // Sorting makes comparisons independent of the order in which the file system lists entries.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

class Downloads : public SoundsTest {
 protected:
  // Serves the sound at urlPath once gate opens.
  std::string gatedSound(const std::string& urlPath, double seconds, Gate& gate) {
    // The last path segment names the served file, so "/s/slow.wav" gives "slow.wav". With no
    // slash, npos + 1 wraps to 0 and the whole string is used.
    const auto name = urlPath.substr(urlPath.find_last_of('/') + 1);
    // The harness writes the sound, and its bytes are read into memory so the handler serves them
    // without touching the file later.
    const auto bytes = testing_support::readFile(writeSound(name, seconds));
    auto future = gate.future();
    // The handler keeps its own copies of the shared future and the bytes. It blocks the server's
    // request thread in wait, and the response is sent only once the gate opens.
    server->handle(urlPath, [future, bytes](const httplib::Request&, httplib::Response& response) {
      future.wait();
      response.set_content(bytes, "audio/wav");
    });
    return server->url(urlPath);
  }
  // fetch through the module, recording what done got.
  struct Fetch {
    // Holds what peer().fetch returned. In these tests it is false whenever done ran before fetch
    // returned (a cache hit or no cache name), and true when a network download was started.
    bool handedBackTask = false;
    // The outer optional stays empty until done runs. The inner one holds the local file URL, or
    // nullopt when there is none. A shared_ptr holds it so done can still write after fetch has
    // returned.
    std::shared_ptr<std::optional<std::optional<URL>>> got = std::make_shared<std::optional<std::optional<URL>>>();
  };
  Fetch fetch(const std::string& text) {
    Fetch f;
    auto url = URL::fromString(text);
    EXPECT_TRUE(url.has_value()) << text;
    // f.got is passed in so the module's done callback writes its result there.
    f.handedBackTask = peer().fetch(*url, f.got);
    return f;
  }
};

// The gate holds the "Slow" download while the "Fast" play arrives. Fast answers true, and Slow,
// released afterwards, answers false with no event of its own.
TEST_F(Downloads, SecondPlaySupersedesADownloadInFlight) {
  Gate gate;
  const auto slow = gatedSound("/s/slow.wav", 20, gate);
  const auto fast = serveSound("/s/fast.wav", 30);
  auto a = play(slow, 20, 1, "Slow");
  // Draining lets the first play reach its download before the second play is made.
  drain();
  EXPECT_TRUE(peer().downloading());
  auto b = play(fast, 30, 2, "Fast");
  ASSERT_TRUE(waitFor([&] { return b->has_value(); }));
  EXPECT_EQ(*b, true);
  // Opening only after Fast has answered makes Slow's download finish last, so the test checks
  // that a late completion changes nothing.
  gate.open();
  ASSERT_TRUE(waitFor([&] { return a->has_value(); }));
  EXPECT_EQ(*a, false);
  EXPECT_EQ(statuses(), std::vector<std::string>{"playing"});
  EXPECT_EQ(peer().title(), "Fast");
  EXPECT_EQ(stateStatus(), "playing");
  EXPECT_TRUE(fs::exists(cacheFolder() / "slow.wav")) << "the superseded download stays in the cache";
}

// A stop while the download is held reports idle at once. The later completion answers false,
// sends no second event and opens no players.
TEST_F(Downloads, StopDuringADownloadReportsIdleAtOnceAndStartsNothing) {
  Gate gate;
  const auto slow = gatedSound("/s/slow.wav", 20, gate);
  auto a = play(slow, 20, 1);
  drain();
  call("stop");
  drain();
  EXPECT_EQ(statuses(), std::vector<std::string>{"idle"});
  EXPECT_FALSE(peer().downloading());
  gate.open();
  ASSERT_TRUE(waitFor([&] { return a->has_value(); }));
  EXPECT_EQ(*a, false);
  EXPECT_EQ(statuses(), std::vector<std::string>{"idle"});
  EXPECT_EQ(stateStatus(), "idle");
  EXPECT_TRUE(peer().players().empty());
  EXPECT_TRUE(fs::exists(cacheFolder() / "slow.wav"));
}

// The pending download's completion keeps the module alive past destroyModule, and the module is
// freed only after that completion has run.
TEST_F(Downloads, DestroyDuringADownloadSupersedesIt) {
  Gate gate;
  const auto slow = gatedSound("/s/slow.wav", 20, gate);
  auto a = play(slow, 20, 1);
  drain();
  auto weak = std::weak_ptr<TolvarinSoundsModule>(module);
  destroyModule();
  EXPECT_FALSE(weak.expired()) << "the download's completion holds the module";
  EXPECT_EQ(notifications->observerCount(), 0u) << "the interruption observer is removed";
  gate.open();
  ASSERT_TRUE(waitFor([&] { return a->has_value(); }));
  EXPECT_EQ(*a, false);
  EXPECT_TRUE(statuses().empty());
  EXPECT_EQ(engine->mixer().activeCount(), 0u);
  // Draining runs the queued completion and drops its strong reference, which is why the weak
  // pointer expires only here.
  drain();
  EXPECT_TRUE(weak.expired());
}

// A "play" already handed to the main queue when the destroy hook runs
// starts nothing, whether its sound is cached or must still be fetched.
TEST_F(Downloads, APlayHandedOverBeforeTheDestroyHookStartsNothing) {
  const auto cached = serveSound("/s/cached.wav", 20);
  // The warm-up play stores cached.wav so the later play of it is a cache hit, while fresh.wav is
  // never requested before the destroy.
  auto warmUp = play(cached, 20, 1);
  ASSERT_TRUE(waitFor([&] { return warmUp->has_value(); }));
  call("stop");
  drain();
  const auto fresh = serveSound("/s/fresh.wav", 20);
  // Cleared so the empty statuses check below covers only what happens after the destroy.
  clearEvents();
  auto fromCache = play(cached, 20, 1);
  auto fromNetwork = play(fresh, 20, 1);
  destroyModule();  // both plays still wait on the main queue
  // Draining runs both queued plays against the destroyed module, and each must answer false
  // without starting anything.
  drain();
  ASSERT_TRUE(fromCache->has_value());
  ASSERT_TRUE(fromNetwork->has_value());
  EXPECT_EQ(*fromCache, false);
  EXPECT_EQ(*fromNetwork, false);
  EXPECT_EQ(server->requestCount("/s/fresh.wav"), 0) << "nothing is fetched for a discarded module";
  EXPECT_TRUE(statuses().empty());
  EXPECT_EQ(engine->mixer().activeCount(), 0u);
  EXPECT_TRUE(platform::ProcessInfo::processInfo()->activeActivities().empty()) << "no activity is left running";
}

// A second play of a cached URL costs no request and only two file operations. A direct fetch of
// that URL calls done synchronously with the cached path.
TEST_F(Downloads, CachedSoundIsHandedBackAtOnceWithoutARequest) {
  const auto url = serveSound("/s/rain.wav", 20);
  auto first = play(url, 20, 1);
  ASSERT_TRUE(waitFor([&] { return first->has_value(); }));
  EXPECT_EQ(server->requestCount("/s/rain.wav"), 1);
  // Stop ends the first session so the fetch and the second play start from idle.
  call("stop");

  auto f = fetch(url);
  EXPECT_FALSE(f.handedBackTask);
  ASSERT_TRUE(f.got->has_value()) << "done ran before fetch returned";
  ASSERT_TRUE(f.got->value().has_value());
  EXPECT_EQ(f.got->value()->path(), (cacheFolder() / "rain.wav").string());

  // Zeroes the file-operation counters so the counts below belong to the second play alone.
  files->reset();
  auto second = play(url, 20, 1);
  drain();
  EXPECT_EQ(*second, true);
  EXPECT_EQ(server->requestCount("/s/rain.wav"), 1);
  auto counts = files->counts();
  EXPECT_EQ(counts, (std::map<std::string, int>{{"createDirectory", 1}, {"fileExists", 1}}))
      << "a cache hit costs one folder creation and one existence test";
}

TEST_F(Downloads, NamesAreSharedAcrossHostsFoldersQueriesAndFragments) {
  const auto url = serveSound("/one/rain.wav", 20);
  server->serveFile("/two/rain.wav", writeSound("other.wav", 20));
  const auto port = std::to_string(server->port());
  auto f = fetch(url + "?v=1");
  EXPECT_TRUE(f.handedBackTask);
  ASSERT_TRUE(waitFor([&] { return f.got->has_value(); }));
  ASSERT_TRUE(f.got->value().has_value());
  for (const auto& other :
       {"http://localhost:" + port + "/two/rain.wav", "http://127.0.0.1:" + port + "/two/rain.wav#x", url + "?v=2",
        "http://localhost:" + port + "/one/rain.wav/"}) {
    auto g = fetch(other);
    EXPECT_FALSE(g.handedBackTask) << other;
    ASSERT_TRUE(g.got->has_value()) << other;
    EXPECT_EQ(g.got->value(), f.got->value()) << other;
  }
  EXPECT_EQ(server->totalRequests(), 1);
  EXPECT_EQ(entries(cacheFolder()), std::vector<std::string>{"rain.wav"});
}

TEST_F(Downloads, TrailingSlashNamesBySegmentBefore) {
  // Only the cache path is computed here. With a trailing slash, the segment before it, rain.wav,
  // names the file.
  auto url = URL::fromString("http://127.0.0.1:1/a/b/rain.wav/");
  auto local = peer().localURL(*url);
  ASSERT_TRUE(local.has_value());
  EXPECT_EQ(local->path(), (cacheFolder() / "rain.wav").string());
}

class NoCacheName : public Downloads, public ::testing::WithParamInterface<std::string> {};

// Empty and root paths, and decoded "..", "." or "/" in the last segment, name
// no cache file: done gets nothing at once, no request, nothing written.
TEST_P(NoCacheName, NoRequestAndNothingWritten) {
  // Serving "/" means any request the module made would be answered and counted, so a
  // totalRequests of zero below shows that none was made.
  server->serve("/", "x");
  const auto text = "http://127.0.0.1:" + std::to_string(server->port()) + GetParam();
  auto url = URL::fromString(text);
  ASSERT_TRUE(url.has_value()) << text;
  auto f = fetch(text);
  EXPECT_FALSE(f.handedBackTask);
  ASSERT_TRUE(f.got->has_value());
  EXPECT_FALSE(f.got->value().has_value());
  auto answer = play(text, 20, 1);
  drain();
  EXPECT_EQ(*answer, false);
  EXPECT_EQ(statuses(), std::vector<std::string>{"idle"});
  call("warm", {text});
  drain();
  EXPECT_EQ(server->totalRequests(), 0);
  EXPECT_TRUE(entries(cacheFolder()).empty());
  // The parent caches folder holds only sounds, so no decoded name such as "..%2Fescape.wav" put a
  // file beside the cache folder.
  EXPECT_EQ(entries(temp / "caches"), std::vector<std::string>{"sounds"});
}

// Each value is appended to the server's base URL. They cover empty and root paths, dot segments
// written plainly and percent-encoded in either letter case, encoded slashes, and encoded NUL
// bytes.
INSTANTIATE_TEST_SUITE_P(Paths, NoCacheName,
                         ::testing::Values("", "/", "/a/%2E%2E", "/a/%2e%2e/", "/a/..", "/a/.", "/a/%2E",
                                           "/a/..%2Fescape.wav", "/a/%2F", "/a/x%2F..%2F..%2Fescape.wav", "/a/%00",
                                           "/a/..%00"));

// A folder or an empty file already at the cache path is taken as the cached copy. No request is
// made, and the play fails to open it, answering false with one idle event.
TEST_F(Downloads, AFolderOrAnEmptyFileAtTheCachePathCountsAsTheCopy) {
  fs::create_directories(cacheFolder() / "folder.wav");
  testing_support::writeFile(cacheFolder() / "empty.wav", "");
  for (const auto* name : {"folder.wav", "empty.wav"}) {
    const auto url = serveSound(std::string("/s/") + name, 20);
    auto f = fetch(url);
    EXPECT_FALSE(f.handedBackTask) << name;
    ASSERT_TRUE(f.got->has_value() && f.got->value().has_value()) << name;
    clearEvents();
    auto answer = play(url, 20, 1);
    drain();
    EXPECT_EQ(*answer, false) << name;
    EXPECT_EQ(statuses(), std::vector<std::string>{"idle"}) << name;
    // left is the session total in milliseconds, so one minute gives (60 + 5) * 1000 = 65000.
    EXPECT_EQ(events()[0].left, 65000) << name;
  }
  EXPECT_EQ(server->totalRequests(), 0);
  // The existing folder is not replaced by a download.
  EXPECT_TRUE(fs::is_directory(cacheFolder() / "folder.wav"));
}

// A 404 stores nothing, so warm, fetch and play each send their own request.
TEST_F(Downloads, NotFoundStoresNothingAndALaterPlayAsksAgain) {
  server->serve("/s/missing.wav", "gone", 404);
  const auto url = server->url("/s/missing.wav");
  call("warm", {url});
  ASSERT_TRUE(waitFor([&] { return server->requestCount("/s/missing.wav") == 1; }));
  auto f = fetch(url);
  EXPECT_TRUE(f.handedBackTask);
  ASSERT_TRUE(waitFor([&] { return f.got->has_value(); }));
  EXPECT_FALSE(f.got->value().has_value());
  auto answer = play(url, 20, 1);
  ASSERT_TRUE(waitFor([&] { return answer->has_value(); }));
  EXPECT_EQ(*answer, false);
  EXPECT_EQ(statuses(), std::vector<std::string>{"idle"});
  // Three requests, one each for warm, fetch and play.
  EXPECT_EQ(server->requestCount("/s/missing.wav"), 3);
  EXPECT_TRUE(entries(cacheFolder()).empty());
}

// Only a whole body answered 200 becomes the cached copy: not one the
// connection cut short, nor an error page at the end of a redirect.
TEST_F(Downloads, ACutBodyOrARedirectToAnErrorStoresNothing) {
  const auto bytes = testing_support::readFile(writeSound("cut.wav", 20));
  server->handle("/s/cut.wav", [bytes](const httplib::Request&, httplib::Response& response) {
    // The declared length is the whole body, but the provider writes half and returns false, which
    // aborts the response, so the client receives a short body.
    response.set_content_provider(bytes.size(), "audio/wav", [bytes](size_t, size_t, httplib::DataSink& sink) {
      sink.write(bytes.data(), bytes.size() / 2);
      return false;  // the connection closes with half the body sent
    });
  });
  server->serve("/gone.wav", "gone", 404);
  // The redirect's target answers 404. requestCount counts only the first path, /s/moved.wav.
  server->redirect("/s/moved.wav", "/gone.wav");
  for (const char* path : {"/s/cut.wav", "/s/moved.wav"}) {
    SCOPED_TRACE(path);
    auto answer = play(server->url(path), 20, 1);
    ASSERT_TRUE(waitFor([&] { return answer->has_value(); }));
    EXPECT_EQ(*answer, false);
    EXPECT_EQ(server->requestCount(path), 1);
    EXPECT_TRUE(entries(cacheFolder()).empty());
  }
}

// A 200 answer is stored whatever its content type. The stored HTML fails to play, and the second
// play uses the stored copy without asking again.
TEST_F(Downloads, NonAudioBodyIsStoredFailsToPlayAndIsNeverFetchedAgain) {
  server->serve("/s/page.wav", "<html>error</html>", 200, "text/html");
  const auto url = server->url("/s/page.wav");
  auto first = play(url, 20, 1);
  ASSERT_TRUE(waitFor([&] { return first->has_value(); }));
  EXPECT_EQ(*first, false);
  EXPECT_EQ(testing_support::readFile(cacheFolder() / "page.wav"), "<html>error</html>");
  auto second = play(url, 20, 1);
  drain();
  EXPECT_EQ(*second, false);
  // One idle event per failed play.
  EXPECT_EQ(statuses(), (std::vector<std::string>{"idle", "idle"}));
  EXPECT_EQ(server->requestCount("/s/page.wav"), 1);
}

// warm downloads only what is missing and sends no event. A second warm of a cached URL and a warm
// of an unparsable string make no request.
TEST_F(Downloads, WarmFetchesOnceAndOnlyWhenMissing) {
  const auto url = serveSound("/s/rain.wav", 20);
  call("warm", {url});
  // Waiting for the file to appear, then draining, lets the first warm's completion run before the
  // second warm checks the cache.
  ASSERT_TRUE(waitFor([&] { return fs::exists(cacheFolder() / "rain.wav"); }));
  drain();
  call("warm", {url});
  call("warm", {"no url at all"});
  drain();
  EXPECT_EQ(server->requestCount("/s/rain.wav"), 1);
  EXPECT_TRUE(events().empty()) << "warm sends no event";
}

TEST_F(Downloads, ExistingCacheFolderContentIsLeftAlone) {
  testing_support::writeFile(cacheFolder() / "other.bin", "keep");
  const auto url = serveSound("/s/rain.wav", 20);
  auto answer = play(url, 20, 1);
  ASSERT_TRUE(waitFor([&] { return answer->has_value(); }));
  EXPECT_EQ(testing_support::readFile(cacheFolder() / "other.bin"), "keep");
  EXPECT_EQ(entries(cacheFolder()), (std::vector<std::string>{"other.bin", "rain.wav"}));
}

// With a plain file where the sounds folder should be, fetch still starts a download, done gets
// nullopt, and the file is not overwritten.
TEST_F(Downloads, AFileInPlaceOfTheCacheFolderMakesTheDownloadFail) {
  fs::create_directories(temp / "caches");
  testing_support::writeFile(temp / "caches" / "sounds", "not a folder");
  const auto url = serveSound("/s/rain.wav", 20);
  auto f = fetch(url);
  EXPECT_TRUE(f.handedBackTask);
  ASSERT_TRUE(waitFor([&] { return f.got->has_value(); }));
  EXPECT_FALSE(f.got->value().has_value());
  EXPECT_EQ(testing_support::readFile(temp / "caches" / "sounds"), "not a folder");
}

TEST_F(Downloads, NoCachesDirectoryMeansNoCacheFile) {
  // The installed manager answers nullopt for every directory lookup, so no cache path can be
  // formed. done gets nullopt at once and no request is sent.
  FileManager::setDefaultManager(
      std::make_shared<FileManager>([](const std::string&) -> std::optional<std::string> { return std::nullopt; }));
  const auto url = serveSound("/s/rain.wav", 20);
  auto f = fetch(url);
  EXPECT_FALSE(f.handedBackTask);
  ASSERT_TRUE(f.got->has_value());
  EXPECT_FALSE(f.got->value().has_value());
  EXPECT_EQ(server->totalRequests(), 0);
}

// Two downloads of one cache name: the one the surviving play waits for lands
// first, the other right after it, while the play opens its players by path.
// The later one replaces the copy in one step, so the play always finds a
// whole file.
class SameNameRace : public Downloads {
 protected:
  // Serves urlPath so that its first request is answered only after the
  // second one has been.
  std::string laterFirst(const std::string& urlPath, const std::string& bytes) {
    // seen counts the requests to this route, and the second request fulfils the promise that the
    // first one waits on.
    struct Order {
      std::atomic<int> seen{0};
      std::promise<void> second;
      std::shared_future<void> secondAnswered = second.get_future().share();
    };
    auto order = std::make_shared<Order>();
    server->handle(urlPath, [order, bytes](const httplib::Request&, httplib::Response& response) {
      // fetch_add returns the previous count, so only the first request takes this branch.
      if (order->seen.fetch_add(1) == 0) {
        // The bounded wait keeps a route that gets only one request from hanging the server. The
        // extra 5 ms lets the second response finish first.
        order->secondAnswered.wait_for(std::chrono::seconds(10));
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      } else {
        // The second request releases the first. Each route here gets two requests, as the total
        // in WarmThenPlay shows.
        order->second.set_value();
      }
      response.set_content(bytes, "audio/wav");
    });
    return server->url(urlPath);
  }
  // Each test repeats the race this many times on fresh routes, since a single run may not hit the
  // bad order.
  static constexpr int kTries = 50;
};

// warm starts one download and play starts a second one of the same name. Whichever lands last,
// the play must find a whole file and answer true.
TEST_F(SameNameRace, WarmThenPlayAlwaysPlays) {
  const auto bytes = testing_support::readFile(writeSound("race.wav", 20));
  for (int i = 0; i < kTries; ++i) {
    SCOPED_TRACE(i);
    const auto url = laterFirst("/r/warm-" + std::to_string(i) + ".wav", bytes);
    call("warm", {url});
    drain();
    auto answer = play(url, 20, 1);
    ASSERT_TRUE(waitFor([&] { return answer->has_value(); }));
    EXPECT_EQ(*answer, true);
    call("stop");
    drain();
  }
  // Two requests per route, because the play does not reuse the warm's unfinished download.
  EXPECT_EQ(server->totalRequests(), 2 * kTries);
}

// The second play supersedes the first. In every round the superseded play answers false and the
// title stays "Second".
TEST_F(SameNameRace, PlayThenPlayAlwaysPlaysTheLaterOne) {
  const auto bytes = testing_support::readFile(writeSound("race.wav", 20));
  for (int i = 0; i < kTries; ++i) {
    SCOPED_TRACE(i);
    const auto url = laterFirst("/r/play-" + std::to_string(i) + ".wav", bytes);
    auto first = play(url, 20, 1, "First");
    drain();
    auto second = play(url, 20, 1, "Second");
    ASSERT_TRUE(waitFor([&] { return second->has_value() && first->has_value(); }));
    EXPECT_EQ(*second, true);
    EXPECT_EQ(*first, false) << "the superseded play";
    EXPECT_EQ(peer().title(), "Second");
    call("stop");
    drain();
  }
}

// A copy a crash left on its way into the cache is removed when the module is
// next made; cached sounds and fresh work are left alone.
TEST_F(Downloads, HiddenCopiesOfACrashAreRemovedAtLaunch) {
  // Destroyed first so that the makeModule below runs the launch-time cleanup on files written
  // while no module exists.
  destroyModule();
  // Two hours back. Only the .tolvarin-moving- name with this old time is expected to be removed.
  const auto old = fs::file_time_type::clock::now() - std::chrono::hours(2);
  for (const char* name : {".tolvarin-moving-1.0.0-rain.wav", "rain.wav", ".hidden-of-someone-else"}) {
    testing_support::writeFile(cacheFolder() / name, "x");
    fs::last_write_time(cacheFolder() / name, old);
  }
  // Written just now with a current time, so this one must survive the cleanup.
  testing_support::writeFile(cacheFolder() / ".tolvarin-moving-2.0.0-wind.wav", "being copied now");
  makeModule();
  EXPECT_EQ(entries(cacheFolder()),
            (std::vector<std::string>{".hidden-of-someone-else", ".tolvarin-moving-2.0.0-wind.wav", "rain.wav"}));
}
