#include "platform/foundation/MappedFile.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <utility>

namespace platform {

namespace {
const uint8_t kEmpty[1] = {0};
}

std::optional<MappedFile> MappedFile::open(const std::string& path) {
  if (path.empty() || path.find('\0') != std::string::npos) return std::nullopt;
  // Non-blocking, so that a pipe at path cannot stall the open.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return std::nullopt;
  }
  auto size = static_cast<size_t>(info.st_size);
  if (size == 0) {
    ::close(fd);
    return MappedFile(kEmpty, 0, false);
  }
  void* address = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  ::close(fd);
  if (address == MAP_FAILED) return std::nullopt;
  // Readers go through a mapping front to back in one pass (digests, whole
  // reads): ask for aggressive read-ahead instead of a fault per page.
  ::madvise(address, size, MADV_SEQUENTIAL);
  ::madvise(address, size, MADV_WILLNEED);
  return MappedFile(static_cast<const uint8_t*>(address), size, true);
}

void MappedFile::visitInOrder(const std::function<void(const uint8_t* data, size_t size)>& visit,
                              const Walk& walk) const {
  const size_t piece = std::max<size_t>(walk.piece, 1);
  if (!mapped_ || size_ < walk.companionFrom) {
    for (size_t offset = 0; offset < size_; offset += piece) visit(data_ + offset, std::min(piece, size_ - offset));
    return;
  }
  const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  // How far the visitor has come; the companion sleeps on it whenever it is
  // a window ahead, so it never spins and never runs far enough ahead for
  // the pages it touched to be reclaimed before they are read.
  std::atomic<size_t> visited{0};
  std::jthread companion([this, page, window = walk.window, &visited] {
    volatile uint8_t sink = 0;
    for (size_t offset = 0; offset < size_; offset += page) {
      for (size_t seen = visited.load(std::memory_order_acquire); offset > seen + window;
           seen = visited.load(std::memory_order_acquire)) {
        if (seen >= size_) return;
        visited.wait(seen, std::memory_order_acquire);
      }
      sink = sink + data_[offset];
    }
  });
  // Releases the companion however the walk ends, so joining it never waits.
  struct Finish {
    std::atomic<size_t>& visited;
    size_t size;
    ~Finish() {
      visited.store(size, std::memory_order_release);
      visited.notify_one();
    }
  } finish{visited, size_};
  for (size_t offset = 0; offset < size_; offset += piece) {
    const size_t length = std::min(piece, size_ - offset);
    visit(data_ + offset, length);
    visited.store(offset + length, std::memory_order_release);
    visited.notify_one();
  }
}

MappedFile::MappedFile(MappedFile&& other) noexcept
    : data_(std::exchange(other.data_, kEmpty)),
      size_(std::exchange(other.size_, 0)),
      mapped_(std::exchange(other.mapped_, false)) {}

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept {
  if (this != &other) {
    release();
    data_ = std::exchange(other.data_, kEmpty);
    size_ = std::exchange(other.size_, 0);
    mapped_ = std::exchange(other.mapped_, false);
  }
  return *this;
}

MappedFile::~MappedFile() { release(); }

void MappedFile::release() {
  if (mapped_) ::munmap(const_cast<uint8_t*>(data_), size_);
  data_ = kEmpty;
  size_ = 0;
  mapped_ = false;
}

}  // namespace platform
