/*
 * Runs every transfer of a session on one worker thread over a libcurl multi handle. Callers reach
 * the worker only through the inbox, a locked command list whose post wakes the multi handle. The
 * worker queues started tasks per host, admits them within per-host and total place counts, drives
 * curl, and ends transfers that finish, go idle or are cancelled. Completions are posted to the
 * serial callback queue, and a released command gives a place back only after a completion
 * returns. live_ under mutex_ holds the tasks not yet completed, and because unregister() removes
 * a task only once, a task gets at most one completion.
 */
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
#include "platform/foundation/FileManager.h"
#include "platform/foundation/HTTPURLResponse.h"
#include "platform/foundation/TemporaryItems.h"

namespace platform {
namespace {

using SteadyClock = std::chrono::steady_clock;

// Large reads keep a fast loopback or LAN transfer from being bound by
// callback overhead; this is libcurl's largest receive buffer.
constexpr long kReceiveBufferSize = 512 * 1024;
// Hops a transfer may follow before curl stops it with CURLE_TOO_MANY_REDIRECTS, which becomes
// httpTooManyRedirects.
constexpr long kMaxRedirects = 16;
// The longest a poll waits while transfers run, so idle deadlines are checked at least once a
// second even when curl asks for no earlier wake-up.
constexpr long kMaxPollMs = 1000;
// With nothing in flight the worker sleeps until a command wakes it (or the
// kept connections are due to close).
constexpr long kQuietPollMs = 3600 * 1000;

// Every session constructor calls this; call_once runs the global setup once per process, and a
// thread that arrives meanwhile waits for it.
void initializeCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Treats NaN, infinities, zero and negatives as unset: positiveOr(0, 60) is 60 and positiveOr(2.5,
// 60) is 2.5.
double positiveOr(double value, double fallback) { return std::isfinite(value) && value > 0 ? value : fallback; }

// Each byte reaches tolower as unsigned char, because a negative char value is outside the range
// tolower accepts.
std::string lowercase(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// Reads every PEM certificate in the file in order; the caller owns them, and the core frees them
// in its destructor. A missing or unreadable file, or one with no certificate, gives an empty
// list, so only the system store is used. The "e" in the mode opens the file close-on-exec.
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
  // Runs for each new TLS connection with its OpenSSL context and adds the extra authorities to
  // that context's store. The errors OpenSSL queues, such as one for a certificate already
  // present, are cleared so they cannot show up in a later report. Returning CURLE_OK lets the
  // handshake go on.
  auto* certificates = static_cast<std::vector<X509*>*>(userData);
  X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(sslContext));
  for (X509* certificate : *certificates) X509_STORE_add_cert(store, certificate);
  ERR_clear_error();
  return CURLE_OK;
}

// Maps curl's result to the nearest URLError code; codes not listed stay unknown. The message is
// curl's text for the code, followed by ": " and the transfer's error buffer when that buffer is
// not empty.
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
    // Reached only for write errors that neither the length bound nor a failed file write
    // explains, since end() checks those flags first.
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
    case CURLE_FILESIZE_EXCEEDED:
      mapped = Code::dataLengthExceedsMaximum;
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

// Transfers to one scheme, host and port share a place count.
std::string hostKeyOf(const URLSessionTask& task) {
  const URL& url = task.originalRequest().url();
  std::string scheme = lowercase(url.scheme());
  int port = url.port().value_or(scheme == "https" ? 443 : 80);
  return scheme + "://" + lowercase(url.host()) + ":" + std::to_string(port);
}

}  // namespace

// Everything one running transfer owns: the easy handle, the body sink, the place key and the idle
// clock. Its address is given to curl as callback and private data, so it must not move while curl
// holds the handle; transfers_ keeps it behind a unique_ptr.
struct URLSessionCore::Transfer {
  std::shared_ptr<URLSessionTask> task;
  CURL* easy = nullptr;
  std::string body;  // data tasks
  int fd = -1;       // download tasks: the temporary file
  std::string temporaryPath;
  std::string hostKey;
  uint64_t received = 0;
  // UINT64_MAX stands for no bound; a download keeps it unless its request sets one.
  uint64_t maximumBodyLength = UINT64_MAX;
  bool writeFailed = false;
  bool tooLong = false;
  HTTPURLResponse::HeaderFields headers;
  // Reset by every body and header callback; the idle timeout counts from here.
  SteadyClock::time_point lastActivity;
  SteadyClock::duration idleTimeout{};
  // curl writes the detail of a failure here, and errorFor appends it to the message.
  char errorBuffer[CURL_ERROR_SIZE] = {};

  static size_t receiveBody(char* data, size_t size, size_t count, void* userData) {
    auto* transfer = static_cast<Transfer*>(userData);
    // Checking the chunk against the room left cannot overflow, where adding received and length
    // could. With a maximum of 100 and 90 received, a 20-byte chunk finds room for only 10 and
    // stops the transfer, and none of the 20 bytes is kept.
    size_t length = size * count;
    transfer->lastActivity = SteadyClock::now();
    // Bounded before it is held or written: an endless body, or one that
    // inflates without end, stops here.
    if (length > transfer->maximumBodyLength - transfer->received) {
      transfer->tooLong = true;
      return 0;  // aborts the transfer with CURLE_WRITE_ERROR
    }
    // Counts decoded bytes, because curl has already undone any content encoding before this
    // callback runs.
    transfer->received += length;
    // A data task has no file (fd is -1) and collects the body in memory.
    if (transfer->fd < 0) {
      transfer->body.append(data, length);
      return length;
    }
    size_t written = 0;
    // write may take only part of the chunk, so the loop goes on until all of it is on disk and
    // retries a call interrupted by a signal. A result of zero or an error sets writeFailed, so
    // end() reports cannotWriteToFile rather than curl's generic write error.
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

  // curl calls this once per header line of every response in the chain, status lines included.
  // Each status line empties the list, so only the last response's fields remain. A line with no
  // colon, or one that starts with a colon, is skipped. Names keep their case, and repeated names
  // stay separate entries.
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

  // A status of 0, when no response arrived at all (for example a failed connect), gives null, so
  // a completion can tell that case from an HTTP error status. The URL is curl's effective one
  // after redirects, or the request's when curl's text does not parse. This reads the easy handle,
  // so end() calls it before cleanup.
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

// The redirect list keeps only http and https, matched in any case in the allowed set. {"HTTPS",
// "ftp"} gives "https", and a set with neither leaves the list empty, which begin() turns into
// refusing every redirect.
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
  // Made before the worker starts, because run() and post() both use it from the start.
  inbox_->multi = makeMulti();
  quietSince_ = SteadyClock::now();
  // Started last, once every member run() reads is ready.
  worker_ = std::thread([this] { run(); });
}

URLSessionCore::~URLSessionCore() {
  // Joins the worker and completes whatever is left before the multi handle is cleaned up. After
  // the session's own call, this one returns at once.
  invalidateAndCancel();
  CURLM* multi = nullptr;
  {
    std::lock_guard lock(inbox_->mutex);
    // Swapped out under the inbox lock, the same lock under which post() and
    // closeIdleConnections() touch the handle.
    multi = std::exchange(inbox_->multi, nullptr);
  }
  curl_multi_cleanup(multi);
  for (X509* certificate : extraAuthorities_) X509_free(certificate);
  if (callbackQueue_->isCurrent()) {
    // The last owner let go from inside a completion: the queue cannot join
    // its own thread, so another thread finishes it once that block returns.
    std::thread([queue = std::move(callbackQueue_)] {}).detach();
  }
}

// Identifiers start at 1 and never repeat within a session; live_ and transfers_ are keyed by
// them.
uint64_t URLSessionCore::nextTaskIdentifier() {
  std::lock_guard lock(mutex_);
  return ++lastIdentifier_;
}

void URLSessionCore::registerTask(const std::shared_ptr<URLSessionTask>& task) {
  bool refused = false;
  {
    std::lock_guard lock(mutex_);
    // Filed even when refused, so completeWithError finds the task live and completes it once.
    // That call comes after the block because unregister() takes mutex_ again.
    live_.emplace(task->taskIdentifier(), task);
    refused = invalidated_;
  }
  if (refused) completeWithError(task, {URLError::Code::cancelled, "the session has been invalidated"});
}

// Refuses once stopping, because the worker would never read a command posted then. The wakeup
// ends at once a curl_multi_poll that might otherwise last up to kQuietPollMs.
bool URLSessionCore::Inbox::post(Command command) {
  std::lock_guard lock(mutex);
  if (stopping) return false;
  commands.push_back(std::move(command));
  curl_multi_wakeup(multi);
  return true;
}

void URLSessionCore::start(const std::shared_ptr<URLSessionTask>& task) {
  // Once stopping, invalidateAndCancel() completes it.
  inbox_->post({Command::Kind::start, task, {}});
}

void URLSessionCore::cancel(const std::shared_ptr<URLSessionTask>& task) {
  // A refused post needs no handling: invalidateAndCancel completes every task still live as
  // cancelled.
  inbox_->post({Command::Kind::cancel, task, {}});
}

// Both limits are at least 1, so a setting of 0 or less still lets one transfer run. With the
// defaults a handle allows 6 connections per host and 32 in all, and keeps up to 6 for reuse.
CURLM* URLSessionCore::makeMulti() const {
  CURLM* multi = curl_multi_init();
  if (!multi) return nullptr;
  const long perHost = std::max(1, configuration_.httpMaximumConnectionsPerHost);
  const long inAll = std::max(1, configuration_.maximumConcurrentTransfers);
  curl_multi_setopt(multi, CURLMOPT_MAX_HOST_CONNECTIONS, perHost);
  curl_multi_setopt(multi, CURLMOPT_MAX_TOTAL_CONNECTIONS, inAll);
  // Connections kept for reuse after their transfers: a handful.
  curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, perHost);
  return multi;
}

void URLSessionCore::invalidateAndCancel() {
  // The join below would otherwise wait on the calling thread itself.
  TV_ASSERT(std::this_thread::get_id() != worker_.get_id(), "a session cannot be invalidated from its worker");
  {
    std::lock_guard lock(mutex_);
    // Only the first call does the work; a later one returns here.
    if (invalidated_) return;
    stopping_ = true;
    invalidated_ = true;
  }
  {
    std::lock_guard lock(inbox_->mutex);
    // From here post() refuses commands and the worker leaves its loop at its next check. The
    // wakeup ends a poll that could last up to an hour.
    inbox_->stopping = true;
    curl_multi_wakeup(inbox_->multi);
  }
  // After the join the worker has ended each running transfer as cancelled; only tasks that never
  // began remain live.
  if (worker_.joinable()) worker_.join();
  std::map<uint64_t, std::shared_ptr<URLSessionTask>> remaining;
  {
    std::lock_guard lock(inbox_->mutex);
    // Commands never read are dropped. Their tasks are still in live_ and are completed below, and
    // place counts no longer matter.
    inbox_->commands.clear();
  }
  {
    std::lock_guard lock(mutex_);
    // Copied so that completeWithError, which erases from live_ under mutex_, can run during the
    // loop.
    remaining = live_;
  }
  for (auto& [identifier, task] : remaining) {
    completeWithError(task, {URLError::Code::cancelled, "the session has been invalidated"});
  }
  // Waits for every completion posted so far. On the callback thread a sync would wait for its own
  // block, so it is skipped there, and those completions run after the current one returns.
  if (!callbackQueue_->isCurrent()) callbackQueue_->sync([] {});
}

void URLSessionCore::run() {
  // Downloads that a crashed run of the program left in the temporary
  // folder: once per process and folder, on the worker so that no caller
  // waits for it.
  {
    static std::mutex sweptMutex;
    static auto* swept = new std::set<std::string>();  // never destroyed: workers may outlive statics
    const std::string folder = FileManager::defaultManager()->temporaryDirectory();
    bool first = false;
    {
      std::lock_guard lock(sweptMutex);
      first = swept->insert(folder).second;
    }
    // Only the first worker to see a folder sweeps it; later sessions using the same folder skip
    // the sweep.
    if (first) TemporaryItems::removeStale(folder, TemporaryItems::kDownloadPrefix);
  }
  while (true) {
    std::deque<Command> commands;
    {
      std::lock_guard lock(inbox_->mutex);
      if (inbox_->stopping) break;
      // The whole batch is taken under the lock and handled without it, so posts from other
      // threads never wait on curl work.
      commands.swap(inbox_->commands);
    }
    for (auto& command : commands) {
      switch (command.kind) {
        case Command::Kind::start:
          // A start only queues the task under its host key; admit() decides when it begins.
          waiting_[hostKeyOf(*command.task)].push_back(std::move(command.task));
          break;
        case Command::Kind::cancel:
          cancelOnWorker(command.task);
          break;
        case Command::Kind::released:
          // Posted from the callback queue after a completion returned. A host's entry goes once
          // its count reaches zero, so the map holds only hosts that have places taken.
          if (--placesTaken_[command.hostKey] <= 0) placesTaken_.erase(command.hostKey);
          --placesTakenInAll_;
          break;
      }
    }
    // Runs after the whole batch, so places released in it can be reused on this pass.
    admit();
    CURLM* multi = inbox_->multi;
    int running = 0;
    // Drives every transfer as far as it can go without blocking; the body and header callbacks
    // run inside this call, on this thread.
    curl_multi_perform(multi, &running);
    collectFinished();
    // With no transfer running the worker may sleep an hour, since a post wakes it; otherwise it
    // waits at most a second, and less when curl has a timer due sooner.
    long waitMs = transfers_.empty() ? kQuietPollMs : kMaxPollMs;
    long curlWait = -1;
    curl_multi_timeout(multi, &curlWait);
    if (curlWait >= 0) waitMs = std::min(waitMs, curlWait);
    // Both may shorten the wait to their own next deadline, and failIdleTransfers sets it to zero
    // after ending transfers.
    failIdleTransfers(waitMs);
    closeIdleConnections(waitMs);
    // A wait of zero skips the poll and loops again at once.
    if (waitMs > 0) curl_multi_poll(multi, nullptr, 0, static_cast<int>(waitMs), nullptr);
  }
  // Stopping: whatever is still in flight ends as cancelled; waiting tasks
  // are still registered and invalidateAndCancel() completes them.
  waiting_.clear();
  // end() takes each transfer out of transfers_, so the loop runs out.
  while (!transfers_.empty()) {
    end(transfers_.begin()->second.get(), CURLE_ABORTED_BY_CALLBACK,
        URLError{URLError::Code::cancelled, "the session has been invalidated"});
  }
}

// Walks hosts in key order and starts queued tasks while the total and that host's count both have
// room. With the defaults, a seventh task for one host waits while six hold places, even if the
// total has room. A task whose begin() fails takes no place and has already been completed.
void URLSessionCore::admit() {
  const int perHost = std::max(1, configuration_.httpMaximumConnectionsPerHost);
  const int inAll = std::max(1, configuration_.maximumConcurrentTransfers);
  for (auto it = waiting_.begin(); it != waiting_.end() && placesTakenInAll_ < inAll;) {
    auto& queue = it->second;
    while (!queue.empty() && placesTakenInAll_ < inAll && placesTaken_[it->first] < perHost) {
      auto task = std::move(queue.front());
      queue.pop_front();
      if (begin(task)) {
        ++placesTaken_[it->first];
        ++placesTakenInAll_;
      }
    }
    // operator[] in the loop condition adds a zero entry for a host that got no place; it is
    // removed again here.
    if (placesTaken_[it->first] == 0) placesTaken_.erase(it->first);
    it = queue.empty() ? waiting_.erase(it) : std::next(it);
  }
}

// The session counts as quiet only while nothing runs, waits or holds a place. A place is held
// until its completion returns, so a completion that starts the next request keeps the
// connections. After connectionIdleTimeout of quiet, 5 s by default, the whole multi handle is
// replaced.
void URLSessionCore::closeIdleConnections(long& waitMs) {
  auto now = SteadyClock::now();
  if (placesTakenInAll_ > 0 || !transfers_.empty() || !waiting_.empty()) {
    quietSince_ = now;
    return;
  }
  // Set by begin() and cleared below, so one quiet spell replaces the handle at most once.
  if (!connectionsKept_) return;
  auto deadline = quietSince_ + std::chrono::duration_cast<SteadyClock::duration>(std::chrono::duration<double>(
                                    positiveOr(configuration_.connectionIdleTimeout, 5.0)));
  if (now < deadline) {
    // Rounded up so the poll does not wake just short of the deadline and loop again for nothing.
    waitMs = std::min<long>(waitMs, std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count());
    return;
  }
  // Closing a multi handle closes every connection it keeps; nothing runs
  // on it now, so a fresh one takes its place.
  CURLM* fresh = makeMulti();
  if (!fresh) return;
  CURLM* old = nullptr;
  {
    std::lock_guard lock(inbox_->mutex);
    // Swapped under the inbox lock because post() wakes whichever handle is current.
    old = std::exchange(inbox_->multi, fresh);
  }
  curl_multi_cleanup(old);
  connectionsKept_ = false;
}

// Turns an admitted task into a curl transfer, or completes it at once and returns false so it
// takes no place. On success the transfer is in transfers_ and in the multi handle.
bool URLSessionCore::begin(const std::shared_ptr<URLSessionTask>& task) {
  if (task->state() != URLSessionTask::State::running) {
    // Cancelled before it began (completeWithError ignores a task that
    // cancel() completed already).
    completeWithError(task, {URLError::Code::cancelled, "cancelled"});
    return false;
  }
  const URLRequest& request = task->originalRequest();
  std::string scheme = lowercase(request.url().scheme());
  if (scheme != "http" && scheme != "https") {
    completeWithError(task, {URLError::Code::unsupportedURL, "only http and https URLs are fetched"});
    return false;
  }

  auto transfer = std::make_unique<Transfer>();
  transfer->task = task;
  transfer->easy = curl_easy_init();
  if (!transfer->easy) {
    completeWithError(task, {URLError::Code::unknown, "cannot make a transfer"});
    return false;
  }
  transfer->hostKey = hostKeyOf(*task);
  // A request's own maximum always wins. Otherwise a data task gets the session's bound (16 MiB by
  // default) and a download has none.
  if (auto maximum = request.maximumBodyLength()) {
    transfer->maximumBodyLength = *maximum;
  } else if (task->kind() == URLSessionTask::Kind::data) {
    transfer->maximumBodyLength = configuration_.maximumDataTaskBodyLength;
  }
  if (task->kind() == URLSessionTask::Kind::download) {
    // The temporary folder is asked anew for each download: an empty,
    // relative or missing TMPDIR means the system's.
    std::string pattern = FileManager::defaultManager()->temporaryDirectory() + "/" +
                          std::string(TemporaryItems::kDownloadPrefix) + "XXXXXX";
    // mkostemp fills in the six X's, creates the file exclusively and sets close-on-exec in one
    // step.
    transfer->fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (transfer->fd < 0) {
      // curl does not hold the handle yet, so it is freed here directly.
      curl_easy_cleanup(transfer->easy);
      completeWithError(task, {URLError::Code::cannotCreateFile, "cannot create the temporary file"});
      return false;
    }
    // Held while it is this process's work, and gone if the process exits
    // before the download's completion has run.
    TemporaryItems::hold(transfer->fd);
    TemporaryItems::removeAtExit(pattern);
    transfer->temporaryPath = pattern;
  }

  // The shorter idle timeout wins. A 10 s request in a default session idles out after 10 s; a
  // request of 0 counts as 60 s.
  double idle = std::min(positiveOr(request.timeoutInterval(), URLRequest::kDefaultTimeoutInterval),
                         positiveOr(configuration_.timeoutIntervalForRequest, URLRequest::kDefaultTimeoutInterval));
  transfer->idleTimeout = std::chrono::duration_cast<SteadyClock::duration>(std::chrono::duration<double>(idle));
  transfer->lastActivity = SteadyClock::now();
  // Capped at one day before conversion, so the milliseconds stay at or below 86,400,000.
  long connectMs = static_cast<long>(
      std::min(positiveOr(configuration_.connectTimeout, URLRequest::kDefaultTimeoutInterval), 86400.0) * 1000);
  const double sessionWhole = positiveOr(configuration_.timeoutIntervalForResource, 7 * 24 * 3600.0);
  // A request may shorten the whole-transfer limit but not lengthen it. In a session with the
  // default week, a 100 s request gets 100 s and a 30-day request gets a week.
  const double whole = std::min(positiveOr(request.timeoutIntervalForResource(), sessionWhole), sessionWhole);
  const long wholeMs = static_cast<long>(std::min(whole, 30 * 24 * 3600.0) * 1000);
  // Whole seconds, rounded up: 2.5 gives 3.
  const long keepIdle = static_cast<long>(std::ceil(positiveOr(configuration_.connectionIdleTimeout, 5.0)));

  CURL* easy = transfer->easy;
  curl_easy_setopt(easy, CURLOPT_URL, request.url().absoluteString().c_str());
  curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  // curl also refuses any start scheme other than these; redirect targets get their own list
  // below.
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
  // An empty list allows no redirect, so MAXREDIRS 0 ends any redirect with
  // CURLE_TOO_MANY_REDIRECTS.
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
    // Points at the core's own vector; the destructor cleans up the multi handle before it frees
    // the certificates.
    curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, &extraAuthorities_);
  }
  // An empty string makes curl offer every encoding it supports and decode the body before
  // receiveBody sees it.
  curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");
  // Keeps curl from using signals, which in a process with several threads could reach any thread.
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, kReceiveBufferSize);
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, connectMs);
  // At least 1 ms, because 0 would mean no limit to curl.
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, std::max(wholeMs, 1L));
  if (request.lowSpeedLimit() > 0 && request.lowSpeedTime() > 0) {
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, request.lowSpeedLimit());
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, request.lowSpeedTime());
  }
  // A kept connection that has been idle longer than this is not reused.
  curl_easy_setopt(easy, CURLOPT_MAXAGE_CONN, std::max(keepIdle, 1L));
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Transfer::receiveBody);
  // The same Transfer pointer serves as body, header and private data; collectFinished reads it
  // back through CURLINFO_PRIVATE.
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, transfer.get());
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Transfer::receiveHeader);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, transfer.get());
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, transfer->errorBuffer);
  curl_easy_setopt(easy, CURLOPT_PRIVATE, transfer.get());

  // On failure the handle and any temporary file are undone here, because the Transfer is
  // destroyed when this function returns.
  if (curl_multi_add_handle(inbox_->multi, easy) != CURLM_OK) {
    curl_easy_cleanup(easy);
    if (transfer->fd >= 0) {
      ::unlink(transfer->temporaryPath.c_str());
      TemporaryItems::forget(transfer->temporaryPath);
      ::close(transfer->fd);
    }
    completeWithError(task, {URLError::Code::unknown, "cannot start the transfer"});
    return false;
  }
  transfers_.emplace(task->taskIdentifier(), std::move(transfer));
  // Marks that the multi handle may now keep a connection to close once the session goes quiet.
  connectionsKept_ = true;
  return true;
}

// A running transfer ends at once as cancelled, which frees its handle and, for a download, its
// file. Its place comes back after the completion returns.
void URLSessionCore::cancelOnWorker(const std::shared_ptr<URLSessionTask>& task) {
  auto it = transfers_.find(task->taskIdentifier());
  if (it != transfers_.end()) {
    end(it->second.get(), CURLE_ABORTED_BY_CALLBACK, URLError{URLError::Code::cancelled, "cancelled"});
    return;
  }
  // Not started (or already completed, which completeWithError ignores).
  completeWithError(task, {URLError::Code::cancelled, "cancelled"});
}

// Only CURLMSG_DONE messages carry a result; each ends its transfer with curl's code and no preset
// error.
void URLSessionCore::collectFinished() {
  int queued = 0;
  while (CURLMsg* message = curl_multi_info_read(inbox_->multi, &queued)) {
    if (message->msg != CURLMSG_DONE) continue;
    Transfer* transfer = nullptr;
    curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &transfer);
    if (transfer) end(transfer, message->data.result);
  }
}

// Ends each transfer whose idle deadline has passed and lowers waitMs to the nearest remaining
// deadline. With a 60 s timeout and the last data 59.2 s ago, 800 ms are left, so the poll waits
// no longer than that.
void URLSessionCore::failIdleTransfers(long& waitMs) {
  if (transfers_.empty()) return;
  auto now = SteadyClock::now();
  // Gathered first and ended after the loop, because end() removes entries from transfers_.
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

// The one place a running transfer finishes. A preset error (cancel, idle, stop) wins over curl's
// result. Otherwise a write error is told apart by the flags the body callback set, and any other
// failure goes through errorFor.
void URLSessionCore::end(Transfer* raw, CURLcode result, std::optional<URLError> error) {
  auto node = transfers_.extract(raw->task->taskIdentifier());
  TV_ASSERT(!node.empty(), "a transfer ended twice");
  std::unique_ptr<Transfer> transfer = std::move(node.mapped());
  // Taken out of the multi handle first; the easy handle still answers getinfo until the cleanup
  // below, and response() relies on that.
  curl_multi_remove_handle(inbox_->multi, transfer->easy);

  if (!error && result != CURLE_OK) {
    if (result == CURLE_WRITE_ERROR && transfer->tooLong) {
      error = URLError{URLError::Code::dataLengthExceedsMaximum, "the body passed its maximum length"};
    } else if (result == CURLE_WRITE_ERROR && transfer->writeFailed) {
      error = URLError{URLError::Code::cannotWriteToFile, "cannot write the downloaded data"};
    } else {
      error = errorFor(result, transfer->errorBuffer);
    }
  }
  // Read even on failure, so a completion still gets the status of a response that broke off
  // midway.
  std::shared_ptr<URLResponse> response = transfer->response();
  curl_easy_cleanup(transfer->easy);
  transfer->easy = nullptr;

  std::shared_ptr<URLSessionTask> task = transfer->task;
  if (!unregister(task)) return;  // cannot happen: only the worker ends transfers

  // The task's place is free again once its completion has returned.
  auto releasePlace = [inbox = inbox_, hostKey = transfer->hostKey] {
    // The release goes through the inbox, so the worker, not the callback thread, updates the
    // place counts. Once the session is stopping the post is refused, and the counts no longer
    // matter.
    inbox->post({Command::Kind::released, nullptr, hostKey});
  };

  if (task->kind() == URLSessionTask::Kind::data) {
    auto dataTask = std::static_pointer_cast<URLSessionDataTask>(task);
    std::optional<std::string> body;
    // A failed data task delivers no body, even when part of one arrived.
    if (!error) body = std::move(transfer->body);
    callbackQueue_->async([dataTask, body = std::move(body), response = std::move(response), error = std::move(error),
                           releasePlace]() mutable {
      dataTask->completion_(std::move(body), std::move(response), std::move(error));
      releasePlace();
    });
    return;
  }

  auto downloadTask = std::static_pointer_cast<URLSessionDownloadTask>(task);
  int fd = transfer->fd;
  std::string path = transfer->temporaryPath;
  // A failed download's partial file is removed before its completion runs, and that completion
  // gets no file URL.
  if (error) {
    ::unlink(path.c_str());
    TemporaryItems::forget(path);
    ::close(fd);
    callbackQueue_->async(
        [downloadTask, response = std::move(response), error = std::move(error), releasePlace]() mutable {
          downloadTask->completion_(std::nullopt, std::move(response), std::move(error));
          releasePlace();
        });
    return;
  }
  // fd stays open while the completion runs, so the file it wrote can afterwards be compared with
  // whatever the path then names.
  callbackQueue_->async([downloadTask, fd, path, response = std::move(response), releasePlace]() mutable {
    downloadTask->completion_(URL::fileURLWithPath(path), std::move(response), std::nullopt);
    // Delete the file unless the completion moved it away: only when the
    // path still names the very file this download wrote.
    struct stat written {};
    struct stat atPath {};
    if (::fstat(fd, &written) == 0 && ::lstat(path.c_str(), &atPath) == 0 && written.st_dev == atPath.st_dev &&
        written.st_ino == atPath.st_ino) {
      ::unlink(path.c_str());
    }
    TemporaryItems::forget(path);
    ::close(fd);
    releasePlace();
  });
}

// Completes a task that has no running transfer, with no response, and posts no release because it
// took no place. A task no longer live is ignored, so a cancel that meets a start or an
// invalidation completes the task only once.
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

// Only the caller that erases the task from live_ gets true. The state is set under the same lock
// with release order.
bool URLSessionCore::unregister(const std::shared_ptr<URLSessionTask>& task) {
  std::lock_guard lock(mutex_);
  if (live_.erase(task->taskIdentifier()) == 0) return false;
  task->state_.store(URLSessionTask::State::completed, std::memory_order_release);
  return true;
}

}  // namespace platform
