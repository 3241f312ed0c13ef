#include "tests/support/LoopbackServer.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace testing_support {
namespace {

// A read-only mapping of a whole file, shared by the requests that stream it.
struct MappedFile {
  // A null data pointer with size 0 stands for an empty file, which needs no mapping and no
  // munmap.
  const char* data = nullptr;
  size_t size = 0;
  ~MappedFile() {
    if (data && size) ::munmap(const_cast<char*>(data), size);
  }
};

// Returns null when the file cannot be opened, is not a regular file, or cannot be mapped. The
// descriptor is closed in every case, since an established mapping does not depend on it.
std::shared_ptr<MappedFile> mapFile(const std::filesystem::path& file) {
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat st {};
  auto mapped = std::make_shared<MappedFile>();
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    mapped->size = static_cast<size_t>(st.st_size);
    if (mapped->size > 0) {
      void* p = ::mmap(nullptr, mapped->size, PROT_READ, MAP_PRIVATE, fd, 0);
      if (p == MAP_FAILED) {
        mapped->size = 0;
        mapped = nullptr;
      } else {
        mapped->data = static_cast<const char*>(p);
        ::madvise(p, mapped->size, MADV_SEQUENTIAL);
      }
    }
  } else {
    mapped = nullptr;
  }
  ::close(fd);
  return mapped;
}

// Upper bound on one write from serveFile's content provider. A 3 MiB file is sent in at least
// three writes.
constexpr size_t kChunk = 1 << 20;

}  // namespace

LoopbackServer::LoopbackServer() : server_(std::make_unique<httplib::Server>()) { start(); }

LoopbackServer::LoopbackServer(const TestCertificates& certificates)
    : server_(std::make_unique<httplib::SSLServer>(certificates.serverCertificateFile().c_str(),
                                                   certificates.serverKeyFile().c_str())),
      https_(true) {
  start();
}

LoopbackServer::~LoopbackServer() { stop(); }

// Aborts the process on setup or bind failure, since no test can run without the server.
void LoopbackServer::start() {
  if (!server_->is_valid()) {
    std::fprintf(stderr, "LoopbackServer: the server could not be set up\n");
    std::abort();
  }
  // One request per connection: a worker never idles in a keep-alive wait,
  // so concurrent clients are served at once and stop() returns at once.
  server_->set_keep_alive_max_count(1);
  // A loaded machine (sanitizers, parallel tests) can take seconds between
  // connecting and sending a request; the library's 5 s would drop it.
  server_->set_read_timeout(60);
  server_->set_write_timeout(60);
  server_->Get(".*",
               [this](const httplib::Request& request, httplib::Response& response) { dispatch(request, response); });
  // Binding to port 0 semantics lets the system choose a free port, which url() and port() then
  // report.
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) {
    std::fprintf(stderr, "LoopbackServer: cannot bind 127.0.0.1\n");
    std::abort();
  }
  // is_running becomes true only once the accept loop on the new thread has started.
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // stop() only takes effect once the accept loop runs; the socket already
  // listens, so clients may connect meanwhile.
  while (!server_->is_running()) std::this_thread::yield();
}

// The flag set under the lock makes a second call, such as the destructor after an explicit stop,
// return at once. Parked handlers are woken before the server is stopped, so worker threads can
// finish before the join.
void LoopbackServer::stop() {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    stopping_ = true;
  }
  stopCv_.notify_all();
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

std::string LoopbackServer::url(const std::string& path) const {
  return std::string(https_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) + path;
}

// Copies the handler under the lock and calls it outside, so a handler that stalls never blocks
// registration or counting. Paths without a handler are counted too, which lets requestCount
// report requests that got a 404.
void LoopbackServer::dispatch(const httplib::Request& request, httplib::Response& response) {
  Handler handler;
  {
    std::lock_guard lock(mutex_);
    ++counts_[request.path];
    auto it = handlers_.find(request.path);
    if (it != handlers_.end()) handler = it->second;
  }
  ++total_;
  if (!handler) {
    response.status = 404;
    response.set_content("not found", "text/plain");
    return;
  }
  handler(request, response);
}

// Registering a path again replaces its earlier handler.
void LoopbackServer::handle(const std::string& path, Handler handler) {
  std::lock_guard lock(mutex_);
  handlers_[path] = std::move(handler);
}

void LoopbackServer::serve(const std::string& path, std::string body, int status, std::string contentType) {
  handle(path, [body = std::move(body), status, contentType = std::move(contentType)](const httplib::Request&,
                                                                                      httplib::Response& response) {
    response.status = status;
    response.set_content(body, contentType);
  });
}

// The file is mapped once at registration and shared by all requests, which keep it alive through
// their captures. An unreadable file is served as a 404 text body instead.
void LoopbackServer::serveFile(const std::string& path, const std::filesystem::path& file) {
  auto mapped = mapFile(file);
  if (!mapped) {
    serve(path, "cannot read the file", 404, "text/plain");
    return;
  }
  handle(path, [mapped](const httplib::Request&, httplib::Response& response) {
    response.status = 200;
    response.set_content_provider(mapped->size, "application/octet-stream",
                                  [mapped](size_t offset, size_t length, httplib::DataSink& sink) {
                                    return sink.write(mapped->data + offset, std::min(length, kChunk));
                                  });
  });
}

void LoopbackServer::redirect(const std::string& path, const std::string& location, int status) {
  handle(path, [location, status](const httplib::Request&, httplib::Response& response) {
    response.set_redirect(location, status);
  });
}

// Overrides the one request per connection that start sets.
void LoopbackServer::keepAlive(size_t requests, time_t seconds) {
  server_->set_keep_alive_max_count(requests);
  server_->set_keep_alive_timeout(seconds);
}

// With no prefix, the handler waits for stop and then answers 503. Otherwise it declares one byte
// more than the prefix (15 for "the first part"), sends the prefix, and on the next call waits for
// stop and returns false, so the body is never complete.
void LoopbackServer::stall(const std::string& path, std::string prefix) {
  handle(path, [this, prefix = std::move(prefix)](const httplib::Request&, httplib::Response& response) {
    if (prefix.empty()) {
      waitForStop();
      response.status = 503;
      return;
    }
    response.status = 200;
    response.set_content_provider(prefix.size() + 1, "application/octet-stream",
                                  [this, prefix](size_t offset, size_t, httplib::DataSink& sink) {
                                    if (offset == 0) return sink.write(prefix.data(), prefix.size());
                                    waitForStop();
                                    return false;  // drop the connection mid-body
                                  });
  });
}

// stalled_ rises before the lock is taken and falls after the wait ends, so it counts handlers
// that are parked or about to park.
void LoopbackServer::waitForStop() {
  ++stalled_;
  std::unique_lock lock(mutex_);
  stopCv_.wait(lock, [this] { return stopping_; });
  --stalled_;
}

int LoopbackServer::requestCount(const std::string& path) const {
  std::lock_guard lock(mutex_);
  auto it = counts_.find(path);
  return it == counts_.end() ? 0 : it->second;
}

}  // namespace testing_support
