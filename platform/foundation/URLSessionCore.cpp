#include "platform/foundation/URLSessionCore.h"

#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <set>

#include "platform/dispatch/Assert.h"
#include "platform/foundation/HTTPURLResponse.h"

namespace platform {
namespace {

using SteadyClock = std::chrono::steady_clock;

// Large reads keep a fast loopback or LAN transfer from being bound by
// callback overhead; this is libcurl's largest receive buffer.
constexpr long kReceiveBufferSize = 512 * 1024;
constexpr long kMaxRedirects = 16;
constexpr long kMaxPollMs = 1000;

void initializeCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

double positiveOr(double value, double fallback) { return std::isfinite(value) && value > 0 ? value : fallback; }

std::string lowercase(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

std::vector<X509*> loadAuthorities(const std::string& file) {
  std::vector<X509*> certificates;
  if (file.empty()) return certificates;
  FILE* in = std::fopen(file.c_str(), "re");
  if (!in) return certificates;
  while (X509* certificate = PEM_read_X509(in, nullptr, nullptr, nullptr)) certificates.push_back(certificate);
  std::fclose(in);
  ERR_clear_error();  // the end of the file reads as an error
  return certificates;
}

// Adds the configured extra authorities beside the system's trust store.
CURLcode addAuthorities(CURL*, void* sslContext, void* userData) {
  auto* certificates = static_cast<std::vector<X509*>*>(userData);
  X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(sslContext));
  for (X509* certificate : *certificates) X509_STORE_add_cert(store, certificate);
  ERR_clear_error();
  return CURLE_OK;
}

URLError errorFor(CURLcode code, const char* detail) {
  using Code = URLError::Code;
  Code mapped = Code::unknown;
  switch (code) {
    case CURLE_UNSUPPORTED_PROTOCOL:
      mapped = Code::unsupportedURL;  // the start URL is checked first: this is a redirect's
      break;
    case CURLE_URL_MALFORMAT:
      mapped = Code::badURL;
      break;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      mapped = Code::cannotFindHost;
      break;
    case CURLE_COULDNT_CONNECT:
      mapped = Code::cannotConnectToHost;
      break;
    case CURLE_OPERATION_TIMEDOUT:
      mapped = Code::timedOut;
      break;
    case CURLE_TOO_MANY_REDIRECTS:
      mapped = Code::httpTooManyRedirects;
      break;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
      mapped = Code::serverCertificateUntrusted;
      break;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CLIENTCERT:
      mapped = Code::secureConnectionFailed;
      break;
    case CURLE_WRITE_ERROR:
      mapped = Code::cannotWriteToFile;
      break;
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
      mapped = Code::networkConnectionLost;
      break;
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_BAD_CONTENT_ENCODING:
      mapped = Code::badServerResponse;
      break;
    default:
      break;
  }
  std::string message = curl_easy_strerror(code);
  if (detail && *detail) message += std::string(": ") + detail;
  return URLError{mapped, std::move(message)};
}

}  // namespace

struct URLSessionCore::Transfer {
  std::shared_ptr<URLSessionTask> task;
  CURL* easy = nullptr;
  std::string body;  // data tasks
  int fd = -1;       // download tasks: the temporary file
  std::string temporaryPath;
  bool writeFailed = false;
  HTTPURLResponse::HeaderFields headers;
  SteadyClock::time_point lastActivity;
  SteadyClock::duration idleTimeout{};
  char errorBuffer[CURL_ERROR_SIZE] = {};

  static size_t receiveBody(char* data, size_t size, size_t count, void* userData) {
    auto* transfer = static_cast<Transfer*>(userData);
    size_t length = size * count;
    transfer->lastActivity = SteadyClock::now();
    if (transfer->fd < 0) {
      transfer->body.append(data, length);
      return length;
    }
    size_t written = 0;
    while (written < length) {
      ssize_t n = ::write(transfer->fd, data + written, length - written);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        transfer->writeFailed = true;
        return 0;  // aborts the transfer with CURLE_WRITE_ERROR
      }
      written += static_cast<size_t>(n);
    }
    return length;
  }

  static size_t receiveHeader(char* data, size_t size, size_t count, void* userData) {
    auto* transfer = static_cast<Transfer*>(userData);
    size_t length = size * count;
    transfer->lastActivity = SteadyClock::now();
    std::string_view line(data, length);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.starts_with("HTTP/")) {
      transfer->headers.clear();  // a new response (after a redirect or an interim one)
      return length;
    }
    auto colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) return length;
    std::string_view name = line.substr(0, colon);
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    transfer->headers.emplace_back(std::string(name), std::string(value));
    return length;
  }

  std::shared_ptr<URLResponse> response() const {
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    if (status <= 0) return nullptr;
    char* effective = nullptr;
    curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &effective);
    std::optional<URL> url = effective ? URL::fromString(effective) : std::nullopt;
    return std::make_shared<HTTPURLResponse>(url ? *url : task->originalRequest().url(), static_cast<int>(status),
                                             headers);
  }
};

URLSessionCore::URLSessionCore(URLSessionConfiguration configuration)
    : configuration_(std::move(configuration)),
      callbackQueue_(std::make_unique<SerialQueue>(configuration_.callbackQueueLabel)),
      extraAuthorities_(loadAuthorities(configuration_.additionalCAFile)) {
  initializeCurlOnce();
  std::set<std::string> schemes;
  for (const auto& scheme : configuration_.allowedRedirectSchemes) schemes.insert(lowercase(scheme));
  for (const char* fetched : {"http", "https"}) {
    if (schemes.count(fetched)) redirectProtocols_ += (redirectProtocols_.empty() ? "" : ",") + std::string(fetched);
  }
  multi_ = curl_multi_init();
  worker_ = std::thread([this] { run(); });
}

URLSessionCore::~URLSessionCore() {
  invalidateAndCancel();
  curl_multi_cleanup(multi_);
  for (X509* certificate : extraAuthorities_) X509_free(certificate);
  if (callbackQueue_->isCurrent()) {
    // The last owner let go from inside a completion: the queue cannot join
    // its own thread, so another thread finishes it once that block returns.
    std::thread([queue = std::move(callbackQueue_)] {}).detach();
  }
}

uint64_t URLSessionCore::nextTaskIdentifier() {
  std::lock_guard lock(mutex_);
  return ++lastIdentifier_;
}

void URLSessionCore::registerTask(const std::shared_ptr<URLSessionTask>& task) {
  bool refused = false;
  {
    std::lock_guard lock(mutex_);
    live_.emplace(task->taskIdentifier(), task);
    refused = invalidated_;
  }
  if (refused) completeWithError(task, {URLError::Code::cancelled, "the session has been invalidated"});
}

void URLSessionCore::start(const std::shared_ptr<URLSessionTask>& task) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;  // invalidateAndCancel() completes it
    commands_.push_back({Command::Kind::start, task});
  }
  curl_multi_wakeup(multi_);
}

void URLSessionCore::cancel(const std::shared_ptr<URLSessionTask>& task) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    commands_.push_back({Command::Kind::cancel, task});
  }
  curl_multi_wakeup(multi_);
}

void URLSessionCore::invalidateAndCancel() {
  TV_ASSERT(std::this_thread::get_id() != worker_.get_id(), "a session cannot be invalidated from its worker");
  {
    std::lock_guard lock(mutex_);
    if (invalidated_) return;
    stopping_ = true;
    invalidated_ = true;
  }
  curl_multi_wakeup(multi_);
  if (worker_.joinable()) worker_.join();
  std::map<uint64_t, std::shared_ptr<URLSessionTask>> remaining;
  {
    std::lock_guard lock(mutex_);
    commands_.clear();
    remaining = live_;
  }
  for (auto& [identifier, task] : remaining) {
    completeWithError(task, {URLError::Code::cancelled, "the session has been invalidated"});
  }
  if (!callbackQueue_->isCurrent()) callbackQueue_->sync([] {});
}

void URLSessionCore::run() {
  while (true) {
    std::deque<Command> commands;
    {
      std::lock_guard lock(mutex_);
      if (stopping_) break;
      commands.swap(commands_);
    }
    for (auto& command : commands) {
      if (command.kind == Command::Kind::start) {
        begin(command.task);
      } else {
        cancelOnWorker(command.task);
      }
    }
    int running = 0;
    curl_multi_perform(multi_, &running);
    collectFinished();
    long waitMs = kMaxPollMs;
    long curlWait = -1;
    curl_multi_timeout(multi_, &curlWait);
    if (curlWait >= 0) waitMs = std::min(waitMs, curlWait);
    failIdleTransfers(waitMs);
    if (waitMs > 0) curl_multi_poll(multi_, nullptr, 0, static_cast<int>(waitMs), nullptr);
  }
  // Stopping: whatever is still in flight ends as cancelled.
  while (!transfers_.empty()) {
    end(transfers_.begin()->second.get(), CURLE_ABORTED_BY_CALLBACK,
        URLError{URLError::Code::cancelled, "the session has been invalidated"});
  }
}

void URLSessionCore::begin(const std::shared_ptr<URLSessionTask>& task) {
  if (task->state() != URLSessionTask::State::running) {
    // Cancelled before its start reached the worker.
    completeWithError(task, {URLError::Code::cancelled, "cancelled"});
    return;
  }
  const URLRequest& request = task->originalRequest();
  std::string scheme = lowercase(request.url().scheme());
  if (scheme != "http" && scheme != "https") {
    completeWithError(task, {URLError::Code::unsupportedURL, "only http and https URLs are fetched"});
    return;
  }

  auto transfer = std::make_unique<Transfer>();
  transfer->task = task;
  transfer->easy = curl_easy_init();
  if (!transfer->easy) {
    completeWithError(task, {URLError::Code::unknown, "cannot make a transfer"});
    return;
  }
  if (task->kind() == URLSessionTask::Kind::download) {
    std::error_code ec;
    std::string pattern = (std::filesystem::temp_directory_path(ec) / "tolvarin-download-XXXXXX").string();
    transfer->fd = ec ? -1 : ::mkostemp(pattern.data(), O_CLOEXEC);
    if (transfer->fd < 0) {
      curl_easy_cleanup(transfer->easy);
      completeWithError(task, {URLError::Code::cannotCreateFile, "cannot create the temporary file"});
      return;
    }
    transfer->temporaryPath = pattern;
  }

  double idle = std::min(positiveOr(request.timeoutInterval(), URLRequest::kDefaultTimeoutInterval),
                         positiveOr(configuration_.timeoutIntervalForRequest, URLRequest::kDefaultTimeoutInterval));
  transfer->idleTimeout = std::chrono::duration_cast<SteadyClock::duration>(std::chrono::duration<double>(idle));
  transfer->lastActivity = SteadyClock::now();
  long connectMs = static_cast<long>(
      std::min(positiveOr(configuration_.connectTimeout, URLRequest::kDefaultTimeoutInterval), 86400.0) * 1000);

  CURL* easy = transfer->easy;
  curl_easy_setopt(easy, CURLOPT_URL, request.url().absoluteString().c_str());
  curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
  if (redirectProtocols_.empty()) {
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 0L);
  } else {
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, kMaxRedirects);
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, redirectProtocols_.c_str());
  }
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!extraAuthorities_.empty()) {
    curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, addAuthorities);
    curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, &extraAuthorities_);
  }
  curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, kReceiveBufferSize);
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, connectMs);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Transfer::receiveBody);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, transfer.get());
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Transfer::receiveHeader);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, transfer.get());
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, transfer->errorBuffer);
  curl_easy_setopt(easy, CURLOPT_PRIVATE, transfer.get());

  if (curl_multi_add_handle(multi_, easy) != CURLM_OK) {
    curl_easy_cleanup(easy);
    if (transfer->fd >= 0) {
      ::unlink(transfer->temporaryPath.c_str());
      ::close(transfer->fd);
    }
    completeWithError(task, {URLError::Code::unknown, "cannot start the transfer"});
    return;
  }
  transfers_.emplace(task->taskIdentifier(), std::move(transfer));
}

void URLSessionCore::cancelOnWorker(const std::shared_ptr<URLSessionTask>& task) {
  auto it = transfers_.find(task->taskIdentifier());
  if (it != transfers_.end()) {
    end(it->second.get(), CURLE_ABORTED_BY_CALLBACK, URLError{URLError::Code::cancelled, "cancelled"});
    return;
  }
  // Not started (or already completed, which completeWithError ignores).
  completeWithError(task, {URLError::Code::cancelled, "cancelled"});
}

void URLSessionCore::collectFinished() {
  int queued = 0;
  while (CURLMsg* message = curl_multi_info_read(multi_, &queued)) {
    if (message->msg != CURLMSG_DONE) continue;
    Transfer* transfer = nullptr;
    curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &transfer);
    if (transfer) end(transfer, message->data.result);
  }
}

void URLSessionCore::failIdleTransfers(long& waitMs) {
  if (transfers_.empty()) return;
  auto now = SteadyClock::now();
  std::vector<Transfer*> idle;
  for (auto& [identifier, transfer] : transfers_) {
    auto deadline = transfer->lastActivity + transfer->idleTimeout;
    if (now >= deadline) {
      idle.push_back(transfer.get());
      continue;
    }
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
    waitMs = std::min<long>(waitMs, static_cast<long>(left));
  }
  for (Transfer* transfer : idle) {
    end(transfer, CURLE_OPERATION_TIMEDOUT,
        URLError{URLError::Code::timedOut, "no data received within the request timeout"});
  }
  if (!idle.empty()) waitMs = 0;  // let curl settle what the removals changed
}

void URLSessionCore::end(Transfer* raw, CURLcode result, std::optional<URLError> error) {
  auto node = transfers_.extract(raw->task->taskIdentifier());
  TV_ASSERT(!node.empty(), "a transfer ended twice");
  std::unique_ptr<Transfer> transfer = std::move(node.mapped());
  curl_multi_remove_handle(multi_, transfer->easy);

  if (!error && result != CURLE_OK) {
    if (result == CURLE_WRITE_ERROR && transfer->writeFailed) {
      error = URLError{URLError::Code::cannotWriteToFile, "cannot write the downloaded data"};
    } else {
      error = errorFor(result, transfer->errorBuffer);
    }
  }
  std::shared_ptr<URLResponse> response = transfer->response();
  curl_easy_cleanup(transfer->easy);
  transfer->easy = nullptr;

  std::shared_ptr<URLSessionTask> task = transfer->task;
  if (!unregister(task)) return;  // cannot happen: only the worker ends transfers

  if (task->kind() == URLSessionTask::Kind::data) {
    auto dataTask = std::static_pointer_cast<URLSessionDataTask>(task);
    std::optional<std::string> body;
    if (!error) body = std::move(transfer->body);
    callbackQueue_->async(
        [dataTask, body = std::move(body), response = std::move(response), error = std::move(error)]() mutable {
          dataTask->completion_(std::move(body), std::move(response), std::move(error));
        });
    return;
  }

  auto downloadTask = std::static_pointer_cast<URLSessionDownloadTask>(task);
  int fd = transfer->fd;
  std::string path = transfer->temporaryPath;
  if (error) {
    ::unlink(path.c_str());
    ::close(fd);
    callbackQueue_->async([downloadTask, response = std::move(response), error = std::move(error)]() mutable {
      downloadTask->completion_(std::nullopt, std::move(response), std::move(error));
    });
    return;
  }
  callbackQueue_->async([downloadTask, fd, path, response = std::move(response)]() mutable {
    downloadTask->completion_(URL::fileURLWithPath(path), std::move(response), std::nullopt);
    // Delete the file unless the completion moved it away: only when the
    // path still names the very file this download wrote.
    struct stat written {};
    struct stat atPath {};
    if (::fstat(fd, &written) == 0 && ::lstat(path.c_str(), &atPath) == 0 && written.st_dev == atPath.st_dev &&
        written.st_ino == atPath.st_ino) {
      ::unlink(path.c_str());
    }
    ::close(fd);
  });
}

void URLSessionCore::completeWithError(const std::shared_ptr<URLSessionTask>& task, URLError error) {
  if (!unregister(task)) return;
  if (task->kind() == URLSessionTask::Kind::data) {
    auto dataTask = std::static_pointer_cast<URLSessionDataTask>(task);
    callbackQueue_->async([dataTask, error = std::move(error)]() mutable {
      dataTask->completion_(std::nullopt, nullptr, std::move(error));
    });
  } else {
    auto downloadTask = std::static_pointer_cast<URLSessionDownloadTask>(task);
    callbackQueue_->async([downloadTask, error = std::move(error)]() mutable {
      downloadTask->completion_(std::nullopt, nullptr, std::move(error));
    });
  }
}

bool URLSessionCore::unregister(const std::shared_ptr<URLSessionTask>& task) {
  std::lock_guard lock(mutex_);
  if (live_.erase(task->taskIdentifier()) == 0) return false;
  task->state_.store(URLSessionTask::State::completed, std::memory_order_release);
  return true;
}

}  // namespace platform
