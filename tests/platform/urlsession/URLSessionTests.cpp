/*
 * Exercises URLSession against a local LoopbackServer: data and download tasks, status handling,
 * redirects, allowed schemes, TLS trust, timeouts, cancellation, session teardown, concurrency and
 * the replaceable shared session. The helpers turn the callback API into blocking calls. A task's
 * completion fills a promise, and await waits on its future for at most 90 seconds. download also
 * inspects the temporary file inside the completion, then drains the callback queue so the test
 * sees the state after the session's own work on that queue. ScopedTemporaryFolder points TMPDIR
 * at a fresh folder, so tests can count the files that transfers leave behind.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "platform/foundation/HTTPURLResponse.h"
#include "platform/foundation/URLSession.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/TempDir.h"
#include "tests/support/TestCertificates.h"

using namespace platform;
using namespace testing_support;
using namespace std::chrono_literals;

namespace {

// Everything one data completion delivered. onCallbackQueue records whether the completion ran on
// the session's callback queue; completions that are not built by startData leave it false.
struct DataResult {
  std::optional<std::string> body;
  std::shared_ptr<URLResponse> response;
  std::optional<URLError> error;
  bool onCallbackQueue = false;
};

// existedDuringCompletion and contents are captured inside the completion, because the temporary
// file may be gone once the completion returns.
struct DownloadResult {
  std::optional<URL> location;
  std::shared_ptr<URLResponse> response;
  std::optional<URLError> error;
  bool existedDuringCompletion = false;
  std::string contents;
};

// The completions capture their promise by reference, and the function that owns that promise
// returns once await does. Aborting the whole process, rather than failing only this test, keeps a
// late completion from writing to a destroyed promise.
template <typename T>
T await(std::future<T>& future) {
  if (future.wait_for(90s) != std::future_status::ready) {
    ADD_FAILURE() << "the completion never ran";
    std::abort();
  }
  return future.get();
}

// A text that does not parse fails the current test, but a fixed loopback URL is still returned so
// the caller can carry on without dereferencing an empty optional.
URL url(const std::string& text) {
  auto parsed = URL::fromString(text);
  EXPECT_TRUE(parsed) << text;
  return parsed ? *parsed : *URL::fromString("http://127.0.0.1:9/invalid");
}

// The completion captures promise and session by reference, so both must outlive the task's
// completion. isCurrent is sampled inside the completion to tell whether it ran on the callback
// queue. The task is returned so callers can cancel it or check its state.
std::shared_ptr<URLSessionDataTask> startData(URLSession& session, const URLRequest& request,
                                              std::promise<DataResult>& promise) {
  auto task = session.dataTaskWithRequest(request, [&promise, &session](auto body, auto response, auto error) {
    promise.set_value({std::move(body), std::move(response), std::move(error), session.callbackQueue().isCurrent()});
  });
  task->resume();
  return task;
}

// The promise lives in this frame, and await does not return until the completion has set it, so
// the reference held by the completion stays valid.
DataResult fetch(URLSession& session, const URLRequest& request) {
  std::promise<DataResult> promise;
  auto future = promise.get_future();
  startData(session, request, promise);
  return await(future);
}

DataResult fetch(URLSession& session, const std::string& text) { return fetch(session, URLRequest(url(text))); }

// Downloads; moveTo, when given, is where the completion moves the file.
DownloadResult download(URLSession& session, const std::string& text,
                        std::optional<std::filesystem::path> moveTo = std::nullopt) {
  std::promise<DownloadResult> promise;
  auto future = promise.get_future();
  // The completion captures everything by reference, moveTo and promise included. The rename
  // happens before set_value, so a moved file is already in place when await returns.
  auto task = session.downloadTaskWithURL(url(text), [&](auto location, auto response, auto error) {
    DownloadResult result{location, std::move(response), std::move(error), false, {}};
    if (location) {
      result.existedDuringCompletion = std::filesystem::exists(location->path());
      result.contents = readFile(location->path());
      if (moveTo) std::filesystem::rename(location->path(), *moveTo);
    }
    promise.set_value(std::move(result));
  });
  task->resume();
  auto result = await(future);
  // set_value runs inside the completion, so the future can become ready before the completion
  // returns. An empty sync task on the same queue waits for the completion and for whatever the
  // session queued after it.
  session.callbackQueue().sync([] {});  // the clean-up after the completion has run
  return result;
}

// Gives -1 for a missing response, such as after a refused connection, and for a response that is
// not an HTTPURLResponse.
int statusOf(const std::shared_ptr<URLResponse>& response) {
  auto http = std::dynamic_pointer_cast<HTTPURLResponse>(response);
  return http ? http->statusCode() : -1;
}

// A default configuration that also names the test CA file. HTTPS requests through it accept
// certificates issued by that CA.
URLSessionConfiguration trusting(const TestCertificates& certificates) {
  URLSessionConfiguration configuration;
  configuration.additionalCAFile = certificates.caFile().string();
  return configuration;
}

// Points temporary files of this process into a fresh folder, so a test can
// see exactly which downloads left files behind.
class ScopedTemporaryFolder {
 public:
  // Saves any earlier TMPDIR so the destructor can restore it, or unset the variable if there was
  // none. setenv with 1 overwrites the current value.
  ScopedTemporaryFolder() {
    if (const char* old = std::getenv("TMPDIR")) previous_ = old;
    ::setenv("TMPDIR", dir_.str().c_str(), 1);
  }
  ~ScopedTemporaryFolder() {
    if (previous_) {
      ::setenv("TMPDIR", previous_->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
  }
  // Counts the folder's direct entries, whichever code in the process created them.
  size_t entries() const {
    return std::distance(std::filesystem::directory_iterator(dir_.path()), std::filesystem::directory_iterator());
  }
  const std::filesystem::path& path() const { return dir_.path(); }

 private:
  TempDir dir_;
  std::optional<std::string> previous_;
};

}  // namespace

// The mixed-case header name checks that header lookup ignores case. The response URL's path drops
// the query string. The server counts exactly one request for the path.
TEST(URLSession, DataTaskDeliversBodyStatusAndHeadersOnTheCallbackQueue) {
  LoopbackServer server;
  server.serve("/hello", "hello world", 200, "text/plain");
  URLSession session;
  auto result = fetch(session, server.url("/hello?x=1"));
  ASSERT_FALSE(result.error) << result.error->message;
  EXPECT_EQ(result.body, "hello world");
  EXPECT_EQ(statusOf(result.response), 200);
  auto http = std::dynamic_pointer_cast<HTTPURLResponse>(result.response);
  ASSERT_TRUE(http);
  EXPECT_EQ(http->valueForHTTPHeaderField("content-TYPE"), "text/plain");
  EXPECT_EQ(http->url().path(), "/hello");
  EXPECT_TRUE(result.onCallbackQueue);
  EXPECT_EQ(server.requestCount("/hello"), 1);
}

// /missing has no handler, so the server's own 404 answers it. Every status still yields a body
// (empty for 304) and no error.
TEST(URLSession, NonSuccessStatusesAreResponsesNotErrors) {
  LoopbackServer server;
  server.serve("/teapot", "short and stout", 418);
  server.serve("/broken", "oops", 500);
  server.serve("/nothing", "", 304);
  URLSession session;
  for (auto [path, status] : {std::pair{"/missing", 404}, {"/teapot", 418}, {"/broken", 500}, {"/nothing", 304}}) {
    auto result = fetch(session, server.url(path));
    EXPECT_FALSE(result.error) << path;
    EXPECT_TRUE(result.body) << path;
    EXPECT_EQ(statusOf(result.response), status) << path;
  }
}

// The chain mixes relative and absolute Location values and statuses 301, 302 and 307. A single
// hit on /final shows the last step was not repeated.
TEST(URLSession, RedirectChainsAnswerWithTheFinalResponse) {
  LoopbackServer server;
  server.redirect("/one", "/two", 301);
  server.redirect("/two", server.url("/three"), 302);
  server.redirect("/three", "/final", 307);
  server.serve("/final", "arrived");
  server.redirect("/to-missing", "/gone", 302);
  server.redirect("/loop", "/loop", 302);
  URLSession session;

  auto result = fetch(session, server.url("/one"));
  ASSERT_FALSE(result.error);
  EXPECT_EQ(statusOf(result.response), 200);
  EXPECT_EQ(result.body, "arrived");
  EXPECT_EQ(result.response->url().path(), "/final");
  EXPECT_EQ(server.requestCount("/final"), 1);

  // A redirect that ends at a 404 is an ordinary response, not an error.
  auto missing = fetch(session, server.url("/to-missing"));
  EXPECT_FALSE(missing.error);
  EXPECT_EQ(statusOf(missing.response), 404);

  // A path that redirects to itself must end with httpTooManyRedirects and no body, rather than
  // looping.
  auto loop = fetch(session, server.url("/loop"));
  ASSERT_TRUE(loop.error);
  EXPECT_EQ(loop.error->code, URLError::Code::httpTooManyRedirects);
  EXPECT_FALSE(loop.body);
}

// The server is destroyed before the fetch, so nothing listens on the port it had and the
// connection is refused.
TEST(URLSession, RefusedConnectionIsAnError) {
  int port = 0;
  {
    LoopbackServer server;
    port = server.port();
  }
  URLSession session;
  auto result = fetch(session, "http://127.0.0.1:" + std::to_string(port) + "/x");
  ASSERT_TRUE(result.error);
  EXPECT_EQ(result.error->code, URLError::Code::cannotConnectToHost);
  EXPECT_FALSE(result.body);
  EXPECT_FALSE(result.response);
}

// The local file really exists, so the file: URL fails because of its scheme and not because the
// file is missing. Each unsupported scheme gives unsupportedURL with neither body nor response.
TEST(URLSession, OnlyHttpAndHttpsAreFetched) {
  TempDir dir;
  writeFile(dir / "local.txt", "local");
  URLSession session;
  for (std::string text : {std::string("ftp://127.0.0.1:9/file"), "file://" + (dir / "local.txt").string(),
                           std::string("gopher://127.0.0.1/")}) {
    auto result = fetch(session, text);
    ASSERT_TRUE(result.error) << text;
    EXPECT_EQ(result.error->code, URLError::Code::unsupportedURL) << text;
    EXPECT_FALSE(result.body);
    EXPECT_FALSE(result.response);
  }
  LoopbackServer server;
  server.serve("/upper", "ok");
  // The same fetch with the scheme in capitals must succeed.
  auto upper = fetch(session, "HTTP://127.0.0.1:" + std::to_string(server.port()) + "/upper");
  EXPECT_FALSE(upper.error) << "the scheme is not case-sensitive";
  EXPECT_EQ(upper.body, "ok");
}

// The same server is trusted only by a session configured with its CA. Both the default session
// and a session trusting an unrelated CA fail with serverCertificateUntrusted.
TEST(URLSession, HttpsIsVerifiedAgainstTheSystemStoreAndTheConfiguredCa) {
  TestCertificates certificates;
  LoopbackServer server(certificates);
  server.serve("/secure", "sealed");

  URLSession withCa(trusting(certificates));
  auto trusted = fetch(withCa, server.url("/secure"));
  ASSERT_FALSE(trusted.error) << trusted.error->message;
  EXPECT_EQ(trusted.body, "sealed");

  URLSession plain;
  auto untrusted = fetch(plain, server.url("/secure"));
  ASSERT_TRUE(untrusted.error);
  EXPECT_EQ(untrusted.error->code, URLError::Code::serverCertificateUntrusted);
  EXPECT_FALSE(untrusted.body);

  // The certificate is for 127.0.0.1 and localhost only.
  TestCertificates other;
  // Trusting only the second set's CA must still reject this server's certificate.
  URLSession otherCa(trusting(other));
  auto wrongCa = fetch(otherCa, server.url("/secure"));
  ASSERT_TRUE(wrongCa.error);
  EXPECT_EQ(wrongCa.error->code, URLError::Code::serverCertificateUntrusted);
}

// With allowedRedirectSchemes set to https only, the redirect to plain http fails with
// unsupportedURL. The plain server's count of zero shows the refusal happens before any request is
// sent. An https-to-https redirect is still followed, and a session without the restriction
// follows the downgrade.
TEST(URLSession, RedirectToHttpIsRefusedWhenOnlyHttpsIsAllowed) {
  TestCertificates certificates;
  LoopbackServer secure(certificates);
  LoopbackServer plain;
  plain.serve("/downgraded", "cleartext");
  secure.redirect("/manifest", plain.url("/downgraded"));
  secure.redirect("/stays-secure", "/final");
  secure.serve("/final", "ok");

  auto httpsOnly = trusting(certificates);
  httpsOnly.allowedRedirectSchemes = {"https"};
  URLSession session(httpsOnly);
  auto refused = fetch(session, secure.url("/manifest"));
  ASSERT_TRUE(refused.error);
  EXPECT_EQ(refused.error->code, URLError::Code::unsupportedURL);
  EXPECT_FALSE(refused.body);
  EXPECT_EQ(plain.requestCount("/downgraded"), 0);

  auto followed = fetch(session, secure.url("/stays-secure"));
  EXPECT_FALSE(followed.error);
  EXPECT_EQ(followed.body, "ok");

  URLSession permissive(trusting(certificates));
  auto downgraded = fetch(permissive, secure.url("/manifest"));
  EXPECT_FALSE(downgraded.error);
  EXPECT_EQ(downgraded.body, "cleartext");
}

// /silent holds the response until the server stops. /half sends part of a body and then stalls.
// The first loop sets the 0.2 s limit in the session configuration. The last fetch sets it on the
// request alone, in a default session whose configured limit is 60 s, and still times out after
// the shorter value.
TEST(URLSession, StalledTransfersTimeOutAfterTheShorterIdleTimeout) {
  LoopbackServer server;
  server.stall("/silent");
  server.stall("/half", "the first part");

  URLSessionConfiguration shortTimeout;
  shortTimeout.timeoutIntervalForRequest = 0.2;
  URLSession session(shortTimeout);
  for (const char* path : {"/silent", "/half"}) {
    auto result =
        fetch(session, URLRequest(url(server.url(path)), URLRequest::CachePolicy::reloadIgnoringLocalCacheData));
    ASSERT_TRUE(result.error) << path;
    EXPECT_EQ(result.error->code, URLError::Code::timedOut) << path;
    EXPECT_FALSE(result.body);
  }

  URLSession defaults;
  auto result =
      fetch(defaults, URLRequest(url(server.url("/silent")), URLRequest::CachePolicy::useProtocolCachePolicy, 0.2));
  ASSERT_TRUE(result.error);
  EXPECT_EQ(result.error->code, URLError::Code::timedOut);
}

TEST(URLSession, DownloadedFileIsDeletedUnlessTheCompletionMovesIt) {
  TempDir destination;
  ScopedTemporaryFolder temporary;
  LoopbackServer server;
  // 3 * 1024 * 1024 + 17 = 3145745 bytes, which is 768 full 4096-byte blocks plus 17 bytes. Every
  // 4096th byte becomes a letter, for example offset 4096 gets 'a' + 14 = 'o', so chunks that are
  // misplaced or repeated change the contents.
  std::string payload(3 * 1024 * 1024 + 17, 'x');
  for (size_t i = 0; i < payload.size(); i += 4096) payload[i] = static_cast<char>('a' + i % 26);
  server.serve("/sound.wav", payload);
  server.redirect("/moved.wav", "/sound.wav");
  URLSession session;

  auto kept = download(session, server.url("/sound.wav"));
  ASSERT_FALSE(kept.error);
  ASSERT_TRUE(kept.location);
  EXPECT_TRUE(kept.location->isFileURL());
  EXPECT_TRUE(kept.existedDuringCompletion);
  EXPECT_EQ(kept.contents, payload);
  // The completion saw the file, but the session removed it afterwards and left nothing in the
  // temporary folder.
  EXPECT_FALSE(std::filesystem::exists(kept.location->path())) << "deleted after the completion";
  EXPECT_EQ(temporary.entries(), 0u);

  // This download goes through a redirect. The completion renames the file out of the temporary
  // folder, so the session finds nothing there to delete.
  auto moved = download(session, server.url("/moved.wav"), destination / "sound.wav");
  ASSERT_TRUE(moved.location);
  EXPECT_EQ(statusOf(moved.response), 200);
  EXPECT_EQ(readFile(destination / "sound.wav"), payload) << "a moved file stays where it went";
  EXPECT_EQ(temporary.entries(), 0u);

  // A 404 body is saved to a file like any other body, and that file is removed after the
  // completion as well.
  auto missing = download(session, server.url("/absent.wav"));
  EXPECT_FALSE(missing.error);
  ASSERT_TRUE(missing.location) << "an error page is downloaded like any body";
  EXPECT_EQ(statusOf(missing.response), 404);
  EXPECT_EQ(temporary.entries(), 0u);
}

// The server sends part of the body and then stalls until the 0.2 s timeout. The partly written
// file must not be handed over (location is empty) and must not remain in the temporary folder.
TEST(URLSession, FailedDownloadsLeaveNoFile) {
  ScopedTemporaryFolder temporary;
  LoopbackServer server;
  server.stall("/half", "partial bytes");
  URLSessionConfiguration shortTimeout;
  shortTimeout.timeoutIntervalForRequest = 0.2;
  URLSession session(shortTimeout);
  auto result = download(session, server.url("/half"));
  ASSERT_TRUE(result.error);
  EXPECT_EQ(result.error->code, URLError::Code::timedOut);
  EXPECT_FALSE(result.location);
  EXPECT_EQ(temporary.entries(), 0u);
}

// Cancels tasks in each state: running data, running download, never resumed, and already
// completed. Each must end with exactly one completion and the state completed.
TEST(URLSession, CancelEndsATaskOnceWhateverItsState) {
  ScopedTemporaryFolder temporary;
  LoopbackServer server;
  server.stall("/hang");
  server.stall("/trickle", "some bytes");
  server.serve("/quick", "done");
  URLSession session;

  // Running, waiting for an answer (data) or in the middle of a body (download).
  std::promise<DataResult> running;
  auto runningFuture = running.get_future();
  // The wait loop below spins until the server handler is parked, so cancel reaches a task that is
  // really waiting on the network.
  auto task = startData(session, URLRequest(url(server.url("/hang"))), running);
  while (server.stalledNow() == 0) std::this_thread::yield();
  EXPECT_EQ(task->state(), URLSessionTask::State::running);
  task->cancel();
  auto cancelled = await(runningFuture);
  ASSERT_TRUE(cancelled.error);
  EXPECT_EQ(cancelled.error->code, URLError::Code::cancelled);
  EXPECT_EQ(task->state(), URLSessionTask::State::completed);

  std::promise<std::optional<URLError>> downloadDone;
  auto downloadFuture = downloadDone.get_future();
  auto downloadTask = session.downloadTaskWithURL(url(server.url("/trickle")), [&](auto location, auto, auto error) {
    EXPECT_FALSE(location);
    downloadDone.set_value(error);
  });
  // The /hang handler from the first part stays parked until the server stops, so the count
  // reaches 2 only once /trickle has sent its first bytes and stalled mid-body.
  downloadTask->resume();
  while (server.stalledNow() < 2) std::this_thread::yield();
  downloadTask->cancel();
  auto downloadError = await(downloadFuture);
  ASSERT_TRUE(downloadError);
  EXPECT_EQ(downloadError->code, URLError::Code::cancelled);
  // Drains the callback queue so the cancelled download's temporary file has been removed before
  // the folder is counted.
  session.callbackQueue().sync([] {});
  EXPECT_EQ(temporary.entries(), 0u);

  // Never resumed.
  std::promise<DataResult> suspended;
  auto suspendedFuture = suspended.get_future();
  // This completion is not built by startData, so onCallbackQueue keeps its default of false and
  // is not checked here.
  auto idle = session.dataTaskWithURL(url(server.url("/quick")), [&](auto body, auto response, auto error) {
    suspended.set_value({std::move(body), std::move(response), std::move(error)});
  });
  EXPECT_EQ(idle->state(), URLSessionTask::State::suspended);
  idle->cancel();
  idle->resume();  // too late: nothing is fetched
  auto never = await(suspendedFuture);
  ASSERT_TRUE(never.error);
  EXPECT_EQ(never.error->code, URLError::Code::cancelled);

  // Already completed: cancel is a no-op and the completion ran once.
  std::promise<DataResult> finished;
  auto finishedFuture = finished.get_future();
  // The completion has already run when cancel is called. Draining the queue would expose a second
  // completion, and set_value on the same promise would throw. The request count shows no second
  // fetch.
  auto quick = startData(session, URLRequest(url(server.url("/quick"))), finished);
  EXPECT_EQ(await(finishedFuture).body, "done");
  quick->cancel();
  session.callbackQueue().sync([] {});
  EXPECT_EQ(quick->state(), URLSessionTask::State::completed);
  EXPECT_EQ(server.requestCount("/quick"), 1);
}

// Three data tasks and one download stall on the server, and a fifth task is created but never
// resumed. Leaving the block destroys the session, and all five completions must have run as
// cancelled before the destructor returns. The counters are atomics because the completions run on
// the callback queue, not on the test thread.
TEST(URLSession, DestroyingTheSessionCancelsEverythingOutstandingBeforeReturning) {
  ScopedTemporaryFolder temporary;
  LoopbackServer server;
  server.stall("/hang");
  server.stall("/trickle", "a little");
  std::atomic<int> cancelled{0};
  std::atomic<int> completions{0};
  auto count = [&](const std::optional<URLError>& error) {
    ++completions;
    if (error && error->code == URLError::Code::cancelled) ++cancelled;
  };
  std::shared_ptr<URLSessionTask> survivor;
  {
    URLSession session;
    for (int i = 0; i < 3; ++i) {
      session.dataTaskWithURL(url(server.url("/hang")), [&](auto, auto, auto error) { count(error); })->resume();
    }
    session.downloadTaskWithURL(url(server.url("/trickle")), [&](auto, auto, auto error) { count(error); })->resume();
    // The server is fresh, so four parked handlers means the three /hang requests and the /trickle
    // body have all reached it.
    survivor = session.dataTaskWithURL(url(server.url("/hang")), [&](auto, auto, auto error) { count(error); });
    while (server.stalledNow() < 4) std::this_thread::yield();
  }
  EXPECT_EQ(completions.load(), 5);
  EXPECT_EQ(cancelled.load(), 5);
  EXPECT_EQ(survivor->state(), URLSessionTask::State::completed);
  survivor->resume();  // the session is gone: nothing happens
  survivor->cancel();
  EXPECT_EQ(temporary.entries(), 0u);
}

// A completion drops the last owning reference to its own session, so the session is destroyed
// from its callback queue while another task is still running. The outstanding /hang task must
// still get its cancelled completion.
TEST(URLSession, ASessionReleasedByItsOwnCompletionFinishesCleanly) {
  LoopbackServer server;
  server.serve("/last", "bye");
  server.stall("/hang");
  auto session = std::make_shared<URLSession>();
  std::promise<std::optional<std::string>> first;
  std::promise<std::optional<URLError>> second;
  auto firstFuture = first.get_future();
  auto secondFuture = second.get_future();
  auto pending = session->dataTaskWithURL(url(server.url("/hang")),
                                          [&](auto, auto, auto error) { second.set_value(std::move(error)); });
  pending->resume();
  while (server.stalledNow() == 0) std::this_thread::yield();
  // The completion is not mutable, so a captured shared_ptr<URLSession> could not be reset inside
  // it. The extra level lets the completion clear the one inner pointer that holder shares with
  // its copy.
  auto holder = std::make_shared<std::shared_ptr<URLSession>>(session);
  session
      ->dataTaskWithURL(url(server.url("/last")),
                        [holder, &first](auto body, auto, auto) {
                          holder->reset();  // the last reference goes away on the callback queue
                          first.set_value(std::move(body));
                        })
      ->resume();
  // After this, the pointer inside holder is the owner that the completion releases.
  session.reset();
  EXPECT_EQ(await(firstFuture), "bye");
  auto error = await(secondFuture);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code, URLError::Code::cancelled);
}

// Each completion records its body by index under the mutex. The map reaches kCount keys only on
// the last distinct index, so allDone is set exactly once. Distinct task identifiers show that no
// two tasks share an identity.
TEST(URLSession, ManyConcurrentTransfersAllCompleteWithTheirOwnTasks) {
  LoopbackServer server;
  constexpr int kCount = 24;
  for (int i = 0; i < kCount; ++i) server.serve("/item" + std::to_string(i), "body " + std::to_string(i));
  URLSession session;
  std::mutex mutex;
  std::map<int, std::string> bodies;
  std::promise<void> allDone;
  std::vector<std::shared_ptr<URLSessionDataTask>> tasks;
  for (int i = 0; i < kCount; ++i) {
    tasks.push_back(
        session.dataTaskWithURL(url(server.url("/item" + std::to_string(i))), [&, i](auto body, auto, auto) {
          std::lock_guard lock(mutex);
          bodies[i] = body.value_or("<none>");
          if (bodies.size() == kCount) allDone.set_value();
        }));
  }
  for (auto& task : tasks) task->resume();
  auto future = allDone.get_future();
  await(future);
  for (int i = 0; i < kCount; ++i) EXPECT_EQ(bodies[i], "body " + std::to_string(i));
  std::set<uint64_t> identifiers;
  for (auto& task : tasks) identifiers.insert(task->taskIdentifier());
  EXPECT_EQ(identifiers.size(), static_cast<size_t>(kCount));
}

// Replaces the process-wide shared session and then restores it. The restored original must keep
// its default timeoutIntervalForRequest of 60.
TEST(URLSession, SharedSessionCanBeReplaced) {
  auto original = URLSession::shared();
  ASSERT_TRUE(original);
  EXPECT_EQ(URLSession::shared(), original);
  URLSessionConfiguration configuration;
  configuration.timeoutIntervalForRequest = 5;
  auto replacement = std::make_shared<URLSession>(configuration);
  URLSession::setShared(replacement);
  EXPECT_EQ(URLSession::shared(), replacement);
  EXPECT_EQ(URLSession::shared()->configuration().timeoutIntervalForRequest, 5);
  URLSession::setShared(original);
  EXPECT_EQ(URLSession::shared(), original);
  EXPECT_EQ(original->configuration().timeoutIntervalForRequest, 60);
}
