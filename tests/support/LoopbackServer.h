#pragma once

// A real HTTP or HTTPS server on 127.0.0.1 with an ephemeral port, for tests
// that need the network without leaving the machine. Paths are matched
// exactly (the request path without its query); an unknown path answers 404.
// Every request is counted per path, known or not.
//
// Thread rules: configure handlers from any thread (they apply to the next
// request); handlers run on the server's worker threads. Destruction (or
// stop()) releases stalled requests, then waits for the workers.

#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "tests/support/TestCertificates.h"

namespace testing_support {

class LoopbackServer {
 public:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

  // Plain HTTP.
  LoopbackServer();
  // HTTPS with the server certificate of certificates (trust its caFile()).
  explicit LoopbackServer(const TestCertificates& certificates);
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  int port() const { return port_; }
  bool isHttps() const { return https_; }
  // "http://127.0.0.1:<port>" + path (or https).
  std::string url(const std::string& path) const;

  // GET (and HEAD) handler for one exact path.
  void handle(const std::string& path, Handler handler);
  // Answers status with body.
  void serve(const std::string& path, std::string body, int status = 200,
             std::string contentType = "application/octet-stream");
  // Streams a file's bytes (memory-mapped, any size); 404 if it cannot be read.
  void serveFile(const std::string& path, const std::filesystem::path& file);
  // Answers a redirect to location (absolute URL or path).
  void redirect(const std::string& path, const std::string& location, int status = 302);
  // Holds the request open without answering until the server stops. With
  // a prefix, first sends the status line, headers announcing prefix.size()
  // + 1 more bytes, and prefix, then stalls mid-body.
  void stall(const std::string& path, std::string prefix = {});

  // Lets clients keep a connection open for up to requests requests, idle
  // for up to seconds between them (by default each connection carries one
  // request). Call before the first request.
  void keepAlive(size_t requests, time_t seconds);

  // Requests seen for a path (query excluded), and in total.
  int requestCount(const std::string& path) const;
  int totalRequests() const { return total_.load(); }
  // Number of requests currently held by stall().
  int stalledNow() const { return stalled_.load(); }

  // Stops accepting, releases stalls and joins the workers. Idempotent.
  void stop();

 private:
  void start();
  void dispatch(const httplib::Request& request, httplib::Response& response);
  // Blocks until stop(); false once the server is stopping.
  void waitForStop();

  std::unique_ptr<httplib::Server> server_;
  bool https_ = false;
  int port_ = 0;
  std::thread thread_;

  mutable std::mutex mutex_;
  std::condition_variable stopCv_;
  bool stopping_ = false;
  std::map<std::string, Handler> handlers_;
  std::map<std::string, int> counts_;
  std::atomic<int> total_{0};
  std::atomic<int> stalled_{0};
};

}  // namespace testing_support
