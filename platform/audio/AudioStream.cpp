/*
 * Plays one file by decoding it ahead into a ring of fixed blocks on a thread of its own, while
 * the render thread mixes from that ring. open gets the decoder from AudioFileReader, skipping the
 * end check for a file seen unchanged before, then starts run on a new thread. run looks for the
 * first block of the window, counted from the wanted frame, that is not in its slot, and calls
 * fill for it; when every block is there it sleeps on wantSignal_. mixInto pins a slot by swapping
 * its tag from block to block|kPinned, adds the samples and unpins it, and fill waits for any pin
 * to clear before it claims the slot as kWriting. publishWant moves the window, and close wakes
 * the thread, joins it and only then frees the reader.
 */
#include "platform/audio/AudioStream.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <mutex>
#include <optional>
#include <tuple>

#include "platform/audio/AudioFileReader.h"
#include "platform/audio/SampleMixing.h"

namespace platform {

namespace {

// Files whose ends were checked on an earlier open, by path, size and
// modification time: a second player on the same file (a session opens two)
// reads only its header.
class CheckedFiles {
 public:
  using Key = std::tuple<std::string, int64_t, int64_t, int64_t>;
  // Null when stat fails, so such a path is never recorded and is always checked in full. The key
  // holds the modification time to the nanosecond and the size, so a rewritten file gets a new
  // key.
  static std::optional<Key> keyOf(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return Key{path, st.st_mtim.tv_sec, st.st_mtim.tv_nsec, st.st_size};
  }
  bool contains(const Key& key) {
    std::lock_guard lock(mutex_);
    return std::find(keys_.begin(), keys_.end(), key) != keys_.end();
  }
  void add(const Key& key) {
    std::lock_guard lock(mutex_);
    if (std::find(keys_.begin(), keys_.end(), key) != keys_.end()) return;
    keys_.push_back(key);
    // Holds at most 32 files and drops the oldest first; a duplicate add changes nothing.
    if (keys_.size() > 32) keys_.pop_front();
  }

 private:
  std::mutex mutex_;
  std::deque<Key> keys_;
};

CheckedFiles& checkedFiles() {
  // The object is never deleted, so it stays valid while statics are destroyed at exit.
  static CheckedFiles* files = new CheckedFiles;  // outlives every stream
  return *files;
}

}  // namespace

AudioStream::Result AudioStream::open(const std::string& path, int sampleRate, int channels) {
  const auto key = CheckedFiles::keyOf(path);
  const bool checked = key && checkedFiles().contains(*key);
  auto result = AudioFileReader::open(path, sampleRate, channels, checked);
  if (auto* error = std::get_if<AudioFileError>(&result)) return *error;
  // Recorded only after a successful open, so a file that failed is checked in full again next
  // time.
  if (key && !checked) checkedFiles().add(*key);
  auto stream = std::shared_ptr<AudioStream>(new AudioStream(std::get<0>(std::move(result))));
  // The thread holds a raw pointer, not a shared_ptr, so it keeps no reference to the stream;
  // close, called from the destructor, joins it before the members go.
  stream->thread_ = std::thread([raw = stream.get()] { raw->run(); });
  return stream;
}

AudioStream::AudioStream(std::unique_ptr<AudioFileReader> reader)
    : reader_(std::move(reader)),
      sampleRate_(reader_->sampleRate()),
      channels_(reader_->channels()),
      duration_(reader_->duration()),
      frames_(reader_->frames()),
      samples_(static_cast<size_t>(kBlocks * kBlockFrames * channels_)) {}

AudioStream::~AudioStream() { close(); }

void AudioStream::close() {
  // Only the first caller wakes the thread and frees the reader; a later caller just joins, unless
  // it runs on the decoding thread itself.
  if (closing_.exchange(true)) {
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
    return;
  }
  // Wakes run from its wait so that it sees closing_ and returns.
  wantSignal_.fetch_add(1, std::memory_order_release);
  wantSignal_.notify_all();
  if (thread_.joinable()) thread_.join();
  // Freed only after the join, because the decoding thread is the reader's only user.
  reader_.reset();
  // Wakes a mixInto blocked in readySignal_.wait so that it sees closing_ and stops.
  readySignal_.fetch_add(1, std::memory_order_release);
  readySignal_.notify_all();
}

void AudioStream::publishWant(int64_t frame) {
  const int64_t old = want_.exchange(frame, std::memory_order_acq_rel);
  // Wakes the decoder only when the wanted block changes: moving from 5000 to 8000 stays in block
  // 1 and wakes nothing, while 8192 is block 2 and wakes it.
  if (old / kBlockFrames != frame / kBlockFrames) {
    wantSignal_.fetch_add(1, std::memory_order_release);
    wantSignal_.notify_one();
  }
}

// Negative frames are clamped to 0.
void AudioStream::prefetch(int64_t frame) { publishWant(std::max<int64_t>(0, frame)); }

void AudioStream::awaitFrame(int64_t frame, double timeout) {
  // Polls until the slot holds the block (a pin is ignored), the frame lies at or past a known
  // end, the stream closes, or the deadline passes.
  const int64_t block = frame / kBlockFrames;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout);
  // Decoding one block takes about a millisecond: a short poll is enough.
  while ((slots_[block % kBlocks].tag.load(std::memory_order_acquire) & ~kPinned) != block &&
         frame < endFrame() && !closing_.load(std::memory_order_acquire) &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
}

void AudioStream::run() {
  while (!closing_.load(std::memory_order_acquire)) {
    // Read before the scan, so a bump during the scan makes the wait below return at once instead
    // of being lost.
    const uint32_t seen = wantSignal_.load(std::memory_order_acquire);
    const int64_t first = want_.load(std::memory_order_acquire) / kBlockFrames;
    const int64_t end = end_.load(std::memory_order_acquire);
    int64_t next = -1;
    // At most kBlocks blocks from the wanted one: a want of 10000 scans blocks 2 to 33, and the
    // scan stops at the first block starting at or past a known end.
    for (int64_t k = first; k < first + kBlocks; ++k) {
      if (end != kUnknownEnd && k * kBlockFrames >= end) break;
      if ((slots_[k % kBlocks].tag.load(std::memory_order_acquire) & ~kPinned) != k) {
        next = k;
        break;
      }
    }
    if (next < 0) {
      wantSignal_.wait(seen, std::memory_order_acquire);
      continue;
    }
    fill(next);
  }
}

bool AudioStream::fill(int64_t block) {
  Slot& slot = slots_[block % kBlocks];
  // Claims the slot with a retry loop: a weak compare-exchange may fail spuriously, and on failure
  // it reloads tag.
  int64_t tag = slot.tag.load(std::memory_order_acquire);
  for (;;) {
    // A pinned slot is being mixed for a few microseconds; the block it
    // holds is behind the reader anyway.
    if (tag >= 0 && (tag & kPinned)) {
      std::this_thread::yield();
      tag = slot.tag.load(std::memory_order_acquire);
      continue;
    }
    // While the tag is kWriting, the compare-exchange in mixInto, which expects the block itself,
    // fails, so nothing reads a half-written slot.
    if (slot.tag.compare_exchange_weak(tag, kWriting, std::memory_order_acq_rel)) break;
  }
  const int64_t start = block * kBlockFrames;
  int64_t got = 0;
  // Skips the seek when the reader already stands at the start, as it does when blocks are read in
  // order; a failed seek leaves got at 0.
  if (reader_->position() == start || reader_->seek(start)) got = reader_->read(slotData(block), kBlockFrames);
  slot.frames = got;
  if (got < kBlockFrames) {
    // The end, or where the file breaks off: nothing lies beyond.
    int64_t end = end_.load(std::memory_order_acquire);
    // Lowers end_ only, so the smallest end found wins: block 10 yielding 1000 frames sets it to
    // 40960 + 1000 = 41960.
    while (start + got < end && !end_.compare_exchange_weak(end, start + got, std::memory_order_acq_rel)) {
    }
  }
  // An empty read is tagged kEmpty, and since end_ now lies at or before this block, run's scan
  // stops before it and does not retry it.
  slot.tag.store(got > 0 ? block : kEmpty, std::memory_order_release);
  decodedBlocks_.fetch_add(1, std::memory_order_relaxed);
  readySignal_.fetch_add(1, std::memory_order_release);
  readySignal_.notify_all();
  return got > 0;
}

int64_t AudioStream::mixInto(float* out, int outChannels, int64_t frame, int64_t count, bool wait) {
  int64_t mixed = 0;
  while (mixed < count) {
    const int64_t block = frame / kBlockFrames;
    const int64_t offset = frame % kBlockFrames;
    Slot& slot = slots_[block % kBlocks];
    int64_t tag = block;
    // The pin succeeds only when the slot holds exactly this block, unpinned.
    if (!slot.tag.compare_exchange_strong(tag, block | kPinned, std::memory_order_acq_rel)) {
      // Without wait it stops at the first frame not decoded, so the count covers frames with no
      // gap.
      if (!wait) break;
      // A device that renders on demand waits for the decoder, so that what
      // it renders never depends on how fast the decoder ran.
      const uint32_t seen = readySignal_.load(std::memory_order_acquire);
      if (frame >= endFrame() || closing_.load(std::memory_order_acquire)) break;
      publishWant(frame);
      tag = slot.tag.load(std::memory_order_acquire);
      // Waits only while the block is still absent; otherwise it loops back to pin it.
      if (tag != block) readySignal_.wait(seen, std::memory_order_acquire);
      continue;
    }
    // Bounded by what is left in the slot: offset 4000 of 4096 frames with 512 asked gives 96, and
    // the next pass goes on in the next block.
    const int64_t n = std::min(count - mixed, slot.frames - offset);
    if (n > 0) {
      addSamples(out + mixed * outChannels, outChannels, slotData(block) + offset * channels_, channels_, n);
    }
    slot.tag.store(block, std::memory_order_release);
    // Zero or less only when the offset lies at or past the frames of a short block.
    if (n <= 0) break;  // the short last block: the end
    mixed += n;
    frame += n;
  }
  // Publishes where playing goes on, so the decoder keeps its window ahead of playback.
  publishWant(frame);
  return mixed;
}

}  // namespace platform
