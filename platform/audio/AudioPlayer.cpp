#include "platform/audio/AudioPlayer.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "platform/audio/AudioFileLocation.h"

namespace platform {

namespace {
constexpr double kFirstBlockWaitSeconds = 0.25;
}  // namespace

std::shared_ptr<AudioPlayer> AudioPlayer::make(const URL& fileURL, AudioFileError* error) {
  return make(fileURL, AudioEngine::shared(), error);
}

std::shared_ptr<AudioPlayer> AudioPlayer::make(const URL& fileURL, std::shared_ptr<AudioEngine> engine,
                                               AudioFileError* error) {
  auto fail = [error](AudioFileError reason) {
    if (error) *error = reason;
    return std::shared_ptr<AudioPlayer>();
  };
  auto path = AudioFileLocation::localPath(fileURL);
  if (!path) return fail(AudioFileError::notAFileURL);
  if (!engine) engine = AudioEngine::shared();
  auto result = engine->openStream(*path);
  if (auto* reason = std::get_if<AudioFileError>(&result)) return fail(*reason);
  auto stream = std::get<std::shared_ptr<AudioStream>>(std::move(result));
  return std::shared_ptr<AudioPlayer>(new AudioPlayer(std::move(engine), std::move(stream)));
}

AudioPlayer::AudioPlayer(std::shared_ptr<AudioEngine> engine, std::shared_ptr<AudioStream> stream)
    : engine_(std::move(engine)), stream_(std::move(stream)), voice_(std::make_shared<AudioVoice>(stream_)) {}

AudioPlayer::~AudioPlayer() {
  {
    std::lock_guard lock(mutex_);
    if (playing_) engine_->stop(voice_);
  }
  // The decoder and its thread go now; the mixer may hold the voice (and the
  // window) a moment longer, until the engine releases it.
  stream_->close();
}

bool AudioPlayer::prepareToPlay() {
  std::lock_guard lock(mutex_);
  if (!playingLocked()) stream_->prefetch(position_);
  return true;
}

void AudioPlayer::setNumberOfLoops(int64_t loops) {
  std::lock_guard lock(mutex_);
  loops_ = loops;
}

int64_t AudioPlayer::numberOfLoops() const {
  std::lock_guard lock(mutex_);
  return loops_;
}

double AudioPlayer::duration() const { return stream_->duration(); }

double AudioPlayer::deviceCurrentTime() const { return engine_->deviceCurrentTime(); }

bool AudioPlayer::playingLocked() const {
  return playing_ && voice_->endedGeneration.load(std::memory_order_acquire) != generation_;
}

void AudioPlayer::setCurrentTime(double seconds) {
  std::lock_guard lock(mutex_);
  const double limit = static_cast<double>(stream_->frames());
  double frame = std::round(seconds * stream_->sampleRate());
  frame = std::isnan(frame) ? 0.0 : std::clamp(frame, 0.0, limit);
  position_ = static_cast<int64_t>(frame);
  // Decoding moves there now, before the mixer does.
  stream_->prefetch(position_);
  if (playingLocked()) engine_->seek(voice_, position_);
}

double AudioPlayer::currentTime() const {
  engine_->device().catchUp();
  std::lock_guard lock(mutex_);
  int64_t frame = position_;
  if (playing_ && !playingLocked()) return 0;  // ended: back at the start
  if (playingLocked() && voice_->appliedGeneration.load(std::memory_order_acquire) == generation_) {
    frame = voice_->position.load(std::memory_order_acquire);
  }
  return static_cast<double>(frame) / stream_->sampleRate();
}

bool AudioPlayer::isPlaying() const {
  engine_->device().catchUp();
  std::lock_guard lock(mutex_);
  return playingLocked();
}

bool AudioPlayer::startLocked(int64_t startFrame) {
  if (playingLocked()) return true;
  ++generation_;
  playing_ = true;
  stream_->prefetch(position_);
  // As the platform's player has its first buffers ready when it starts:
  // a sound card starting at once must not find the first block missing
  // (it would play it silent). Bounded: a slow disk only costs that block.
  stream_->awaitFrame(position_, kFirstBlockWaitSeconds);
  engine_->start(voice_, generation_, startFrame, position_, loops_);
  return true;
}

bool AudioPlayer::play() {
  std::lock_guard lock(mutex_);
  return startLocked(AudioMixer::kNextFrame);
}

bool AudioPlayer::playAtTime(double t) {
  if (!std::isfinite(t)) return false;
  std::lock_guard lock(mutex_);
  const int64_t frame = engine_->frameForTime(t);
  if (frame == std::numeric_limits<int64_t>::max()) return false;
  // A time already past starts at once: the mixer starts it at the first
  // frame it has not yet rendered.
  return startLocked(std::max<int64_t>(frame, 0));
}

void AudioPlayer::stop() {
  std::lock_guard lock(mutex_);
  if (!playing_) return;
  const bool wasPlaying = playingLocked();
  playing_ = false;
  engine_->stop(voice_);
  // The position stays where playback reached (the start of the file after a
  // natural end).
  if (wasPlaying && voice_->appliedGeneration.load(std::memory_order_acquire) == generation_) {
    position_ = voice_->position.load(std::memory_order_acquire);
  } else if (!wasPlaying) {
    position_ = 0;
  }
}

}  // namespace platform
