// Limits of a session: bounded bodies, whole-transfer and low-speed limits,
// a handful of transfers per host with the rest waiting their turn, idle
// connections closed, and the temporary files of downloads.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "platform/foundation/FileManager.h"
#include "platform/foundation/HTTPURLResponse.h"
#include "platform/foundation/TemporaryItems.h"
#include "platform/foundation/URLSession.h"
#include "tests/support/GzipBody.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/OpenConnections.h"
#include "tests/support/TempDir.h"

using namespace platform;
using namespace testing_support;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

struct Result {
  std::optional<std::string> body;  // data: the body; download: the file's content
  std::shared_ptr<URLResponse> response;
  std::optional<URLError> error;
  std::optional<std::string> location;
};

URL url(const std::string& text) { return *URL::fromString(text); }

Result await(std::future<Result>& future) {
  if (future.wait_for(90s) != std::future_status::ready) {
    ADD_FAILURE() << "the completion never ran";
    std::abort();
  }
  return future.get();
}

Result fetch(URLSession& session, const URLRequest& request) {
  std::promise<Result> promise;
  auto future = promise.get_future();
  session
      .dataTaskWithRequest(request,
                           [&](auto body, auto response, auto error) {
                             promise.set_value({std::move(body), std::move(response), std::move(error), {}});
                           })
      ->resume();
  return await(future);
}

Result download(URLSession& session, const URLRequest& request) {
  std::promise<Result> promise;
  auto future = promise.get_future();
  session
      .downloadTaskWithRequest(request,
                               [&](auto location, auto response, auto error) {
                                 Result result{std::nullopt, std::move(response), std::move(error), {}};
                                 if (location) {
                                   result.location = location->path();
                                   result.body = readFile(location->path());
                                 }
                                 promise.set_value(std::move(result));
                               })
      ->resume();
  auto result = await(future);
  session.callbackQueue().sync([] {});
  return result;
}

// Sends 64 KiB blocks for as long as the client reads.
void serveEndless(LoopbackServer& server, const std::string& path) {
  server.handle(path, [](const httplib::Request&, httplib::Response& response) {
    response.set_chunked_content_provider("application/octet-stream", [](size_t, httplib::DataSink& sink) {
      static const std::string block(64 * 1024, 'e');
      return sink.write(block.data(), block.size());
    });
  });
}

// Sends one byte every interval, up to count bytes.
void serveTrickle(LoopbackServer& server, const std::string& path, std::chrono::milliseconds interval, size_t count) {
  server.handle(path, [interval, count](const httplib::Request&, httplib::Response& response) {
    response.set_content_provider(count, "application/octet-stream",
                                  [interval](size_t, size_t, httplib::DataSink& sink) {
                                    std::this_thread::sleep_for(interval);
                                    return sink.write("t", 1);
                                  });
  });
}

std::vector<std::string> downloadsIn(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    auto name = entry.path().filename().string();
    if (name.starts_with(TemporaryItems::kDownloadPrefix)) names.push_back(name);
  }
  return names;
}

class ScopedTmpdir {
 public:
  explicit ScopedTmpdir(const std::optional<std::string>& value) {
    if (const char* old = std::getenv("TMPDIR")) previous_ = old;
    if (value) {
      ::setenv("TMPDIR", value->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
  }
  ~ScopedTmpdir() {
    if (previous_) {
      ::setenv("TMPDIR", previous_->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
  }

 private:
  std::optional<std::string> previous_;
};

bool eventually(const std::function<bool()>& done, std::chrono::seconds patience = 60s) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

}  // namespace

// A data task holds at most its maximum after decoding: an endless body and
// a small gzip body that inflates to 64 MiB both end as failures, promptly
// and without holding them; a body within the maximum arrives whole.
TEST(URLSessionLimits, DataTaskBodiesAreBoundedAfterDecoding) {
  LoopbackServer server;
  serveEndless(server, "/endless");
  const std::string bomb = testing_support::gzipOfRepeated('\0', 64u << 20);
  ASSERT_LT(bomb.size(), 1u << 20);
  server.handle("/bomb", [bomb](const httplib::Request&, httplib::Response& response) {
    response.set_header("Content-Encoding", "gzip");
    response.set_content(bomb, "application/json");
  });
  server.serve("/small", std::string(1000, 's'));

  URLSessionConfiguration configuration;
  configuration.maximumDataTaskBodyLength = 1 << 20;
  URLSession session(configuration);
  for (const char* path : {"/endless", "/bomb"}) {
    SCOPED_TRACE(path);
    auto result = fetch(session, URLRequest(url(server.url(path))));
    ASSERT_TRUE(result.error);
    EXPECT_EQ(result.error->code, URLError::Code::dataLengthExceedsMaximum);
    EXPECT_FALSE(result.body);
  }
  EXPECT_EQ(fetch(session, URLRequest(url(server.url("/small")))).body, std::string(1000, 's'));

  // The request's own maximum wins over the session's.
  URLRequest tight(url(server.url("/small")));
  tight.setMaximumBodyLength(999);
  auto cut = fetch(session, tight);
  ASSERT_TRUE(cut.error);
  EXPECT_EQ(cut.error->code, URLError::Code::dataLengthExceedsMaximum);
  tight.setMaximumBodyLength(1000);
  EXPECT_EQ(fetch(session, tight).body, std::string(1000, 's'));
}

TEST(URLSessionLimits, DownloadsPastTheirMaximumEndAndLeaveNoFile) {
  TempDir temporary;
  ScopedTmpdir tmpdir(temporary.str());
  LoopbackServer server;
  serveEndless(server, "/endless");
  URLSession session;
  URLRequest request(url(server.url("/endless")));
  request.setMaximumBodyLength(3 << 20);
  auto result = download(session, request);
  ASSERT_TRUE(result.error);
  EXPECT_EQ(result.error->code, URLError::Code::dataLengthExceedsMaximum);
  EXPECT_FALSE(result.location);
  EXPECT_TRUE(downloadsIn(temporary.path()).empty());
}

// A server that sends one byte now and then never trips the idle timeout;
// the whole-transfer limit and the low-speed limit end it.
TEST(URLSessionLimits, TricklingTransfersEndAtTheWholeOrLowSpeedLimit) {
  TempDir temporary;
  ScopedTmpdir tmpdir(temporary.str());
  LoopbackServer server;
  serveTrickle(server, "/trickle", 100ms, 100000);
  URLSession session;

  URLRequest whole(url(server.url("/trickle")));
  whole.setTimeoutIntervalForResource(1);
  auto started = std::chrono::steady_clock::now();
  auto result = fetch(session, whole);
  ASSERT_TRUE(result.error);
  EXPECT_EQ(result.error->code, URLError::Code::timedOut);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);

  URLRequest slow(url(server.url("/trickle")));
  slow.setLowSpeedLimit(1000, 1);
  started = std::chrono::steady_clock::now();
  auto slowResult = download(session, slow);
  ASSERT_TRUE(slowResult.error);
  EXPECT_EQ(slowResult.error->code, URLError::Code::timedOut);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
  EXPECT_TRUE(downloadsIn(temporary.path()).empty());
}

// Never more than the per-host number of transfers run to one host at once,
// nor more than the session's total; every task still completes, and the
// ones that wait are not timed out for waiting.
TEST(URLSessionLimits, TransfersPerHostAndInAllAreCappedAndTheRestWait) {
  LoopbackServer first, second;
  std::atomic<int> running{0}, most{0}, runningFirst{0}, mostFirst{0};
  auto slow = [&](std::atomic<int>& host, std::atomic<int>& hostMost) {
    return [&](const httplib::Request&, httplib::Response& response) {
      const int now = ++running;
      const int here = ++host;
      for (int seen = most.load(); now > seen && !most.compare_exchange_weak(seen, now);) {
      }
      for (int seen = hostMost.load(); here > seen && !hostMost.compare_exchange_weak(seen, here);) {
      }
      std::this_thread::sleep_for(100ms);
      --host;
      --running;
      response.set_content("ok", "text/plain");
    };
  };
  std::atomic<int> runningSecond{0}, mostSecond{0};
  first.handle("/slow", slow(runningFirst, mostFirst));
  second.handle("/slow", slow(runningSecond, mostSecond));

  URLSessionConfiguration configuration;
  configuration.maximumConcurrentTransfers = 8;
  configuration.timeoutIntervalForRequest = 2;  // shorter than the whole burst takes
  URLSession session(configuration);
  constexpr int kEach = 30;
  std::vector<std::future<Result>> futures;
  std::vector<std::promise<Result>> promises(2 * kEach);
  for (int i = 0; i < 2 * kEach; ++i) {
    futures.push_back(promises[i].get_future());
    auto& server = i % 2 ? second : first;
    session
        .dataTaskWithURL(url(server.url("/slow")),
                         [&promises, i](auto body, auto response, auto error) {
                           promises[i].set_value({std::move(body), std::move(response), std::move(error), {}});
                         })
        ->resume();
  }
  for (auto& future : futures) {
    auto result = await(future);
    EXPECT_FALSE(result.error) << result.error->message;
    EXPECT_EQ(result.body, "ok");
  }
  EXPECT_LE(mostFirst.load(), 6);
  EXPECT_LE(mostSecond.load(), 6);
  EXPECT_LE(most.load(), 8);
  EXPECT_GE(most.load(), 2) << "transfers do run side by side";
}

// After a burst, the connections kept for reuse are closed once the session
// has been idle for its connection idle timeout.
TEST(URLSessionLimits, IdleConnectionsAreClosedAfterABurst) {
  LoopbackServer server;
  server.keepAlive(1000, 120);
  server.handle("/sound", [](const httplib::Request&, httplib::Response& response) {
    std::this_thread::sleep_for(20ms);
    response.set_content("ok", "text/plain");
  });
  URLSessionConfiguration configuration;
  configuration.connectionIdleTimeout = 1;
  URLSession session(configuration);
  constexpr int kBurst = 40;
  std::vector<std::promise<Result>> promises(kBurst);
  std::vector<std::future<Result>> futures;
  for (int i = 0; i < kBurst; ++i) {
    futures.push_back(promises[i].get_future());
    session
        .dataTaskWithURL(url(server.url("/sound")),
                         [&promises, i](auto body, auto response, auto error) {
                           promises[i].set_value({std::move(body), std::move(response), std::move(error), {}});
                         })
        ->resume();
  }
  for (auto& future : futures) EXPECT_EQ(await(future).body, "ok");
  EXPECT_LE(openConnectionsTo(server.port()), 2 * 6) << "both ends of at most a handful";
  EXPECT_TRUE(eventually([&] { return openConnectionsTo(server.port()) == 0; }))
      << openConnectionsTo(server.port()) << " connections still open";
  // And the session still works afterwards.
  EXPECT_EQ(fetch(session, URLRequest(url(server.url("/sound")))).body, "ok");
}

// An empty, relative or missing TMPDIR still lets downloads work, in the
// system's temporary folder.
TEST(URLSessionLimits, DownloadsFallBackToTheSystemTemporaryFolder) {
  LoopbackServer server;
  server.serve("/file", "content");
  for (std::optional<std::string> value :
       {std::optional<std::string>(""), std::optional<std::string>("relative"),
        std::optional<std::string>("/no/such/folder"), std::optional<std::string>()}) {
    SCOPED_TRACE(value.value_or("(unset)"));
    ScopedTmpdir tmpdir(value);
    URLSession session;
    auto result = download(session, URLRequest(url(server.url("/file"))));
    EXPECT_FALSE(result.error);
    ASSERT_TRUE(result.location);
    EXPECT_EQ(fs::path(*result.location).parent_path(), "/tmp");
    EXPECT_EQ(result.body, "content");
    EXPECT_FALSE(fs::exists(*result.location)) << "removed after the completion";
  }
}

// The first session of a process removes downloads that crashed runs left in
// the temporary folder, and only those: not fresh ones, not ones a live
// process holds, not other files.
TEST(URLSessionLimits, StaleDownloadsAreRemovedWhenASessionStarts) {
  TempDir temporary;
  const auto old = std::chrono::system_clock::now() - 2h;
  const auto oldTime = fs::file_time_type::clock::now() - 2h;
  (void)old;
  for (const char* name : {"tolvarin-download-crashed", "tolvarin-download-held", "other-file"}) {
    writeFile(temporary / name, "partial");
    fs::last_write_time(temporary / name, oldTime);
  }
  writeFile(temporary / "tolvarin-download-fresh", "being written");
  int held = ::open((temporary / "tolvarin-download-held").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_TRUE(TemporaryItems::hold(held));

  ScopedTmpdir tmpdir(temporary.str());
  LoopbackServer server;
  server.serve("/file", "content");
  URLSession session;
  EXPECT_FALSE(download(session, URLRequest(url(server.url("/file")))).error);
  EXPECT_TRUE(eventually([&] { return !fs::exists(temporary / "tolvarin-download-crashed"); }));
  EXPECT_TRUE(fs::exists(temporary / "tolvarin-download-held"));
  EXPECT_TRUE(fs::exists(temporary / "tolvarin-download-fresh"));
  EXPECT_TRUE(fs::exists(temporary / "other-file"));
  ::close(held);
}

// Run as a child process by the test below (never on its own): starts a
// download and exits, through exit(), as soon as its file has bytes.
TEST(URLSessionLimits, DISABLED_ChildExitsWithADownloadInFlight) {
  const char* target = std::getenv("TOLVARIN_TEST_CHILD_URL");
  ASSERT_NE(target, nullptr);
  const fs::path temporary = FileManager().temporaryDirectory();
  URLSession::shared()->downloadTaskWithURL(url(target), [](auto, auto, auto) {})->resume();
  for (int i = 0; i < 3000; ++i) {
    for (const auto& name : downloadsIn(temporary)) {
      std::error_code ec;
      if (fs::file_size(temporary / name, ec) > 0) std::exit(0);
    }
    std::this_thread::sleep_for(10ms);
  }
  std::exit(3);
}

// A download still in flight when the process exits leaves no file behind.
TEST(URLSessionLimits, ADownloadInFlightAtExitLeavesNoFile) {
  TempDir temporary;
  LoopbackServer server;
  server.stall("/stalled", "the first part");
  const std::string filter = "--gtest_filter=URLSessionLimits.DISABLED_ChildExitsWithADownloadInFlight";
  const std::string self = fs::read_symlink("/proc/self/exe");
  const std::string tmpdir = "TMPDIR=" + temporary.str();
  const std::string target = "TOLVARIN_TEST_CHILD_URL=" + server.url("/stalled");
  // Made before the fork: the child only execs.
  std::vector<char*> environment;
  for (char** variable = environ; *variable; ++variable) {
    if (!std::string_view(*variable).starts_with("TMPDIR=")) environment.push_back(*variable);
  }
  environment.push_back(const_cast<char*>(tmpdir.c_str()));
  environment.push_back(const_cast<char*>(target.c_str()));
  environment.push_back(nullptr);
  const char* also = "--gtest_also_run_disabled_tests";
  char* argv[] = {const_cast<char*>(self.c_str()), const_cast<char*>(filter.c_str()), const_cast<char*>(also), nullptr};
  pid_t pid = ::fork();
  if (pid == 0) {
    ::execve(self.c_str(), argv, environment.data());
    ::_exit(127);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the download never began";
  EXPECT_EQ(server.requestCount("/stalled"), 1);
  EXPECT_TRUE(downloadsIn(temporary.path()).empty());
}
