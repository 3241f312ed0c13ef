/*
 * Turns SIGINT and SIGTERM into callbacks: a watcher thread polls a signalfd and reads each queued
 * signal. An eventfd, written by the destructor, wakes that poll so the thread can be joined
 * before both descriptors close.
 */
#include "platform/ui/TerminationSignals.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

namespace {
sigset_t terminationSet() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}
}  // namespace

void TerminationSignals::blockInCallingThread() {
  sigset_t set = terminationSet();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

TerminationSignals::TerminationSignals(std::function<void(int)> onSignal) : onSignal_(std::move(onSignal)) {
  blockInCallingThread();
  sigset_t set = terminationSet();
  // The blocking above must come first: unblocked, the signals would take their default action
  // instead of being queued for this descriptor.
  signalFd_ = signalfd(-1, &set, SFD_CLOEXEC);
  stopFd_ = eventfd(0, EFD_CLOEXEC);
  // If either descriptor fails, no thread starts, so isWatching() reports false; the destructor
  // still closes whichever one opened.
  if (signalFd_ < 0 || stopFd_ < 0) return;
  thread_ = std::thread([this] { watch(); });
}

TerminationSignals::~TerminationSignals() {
  if (thread_.joinable()) {
    uint64_t one = 1;
    ssize_t written;
    do {
      // Retried on EINTR: without this write the watcher would poll forever and join would hang.
      written = write(stopFd_, &one, sizeof one);
    } while (written < 0 && errno == EINTR);
    thread_.join();
  }
  if (signalFd_ >= 0) close(signalFd_);
  if (stopFd_ >= 0) close(stopFd_);
  sigset_t set = terminationSet();
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

void TerminationSignals::watch() {
  for (;;) {
    pollfd fds[2] = {{signalFd_, POLLIN, 0}, {stopFd_, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents) return;
    if (fds[0].revents & POLLIN) {
      signalfd_siginfo info;
      if (read(signalFd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info) && onSignal_) {
        onSignal_(static_cast<int>(info.ssi_signo));
      }
    }
  }
}

}  // namespace platform
