#pragma once

// An output device: it pulls frames from a render source at its own rate.
// Its clock is the frames it has consumed divided by its rate, in seconds:
// monotonic, and the clock that scheduled starts refer to.
//
// Thread rules: every method may be called from any thread. The source is
// called on the device's render thread (for the virtual device: on whichever
// thread brings it up to date).

#include <cstdint>
#include <memory>

#include "platform/audio/AudioRenderSource.h"

namespace platform {

class AudioDevice {
 public:
  virtual ~AudioDevice() = default;

  virtual int sampleRate() const = 0;
  virtual int channels() const = 0;

  // Sets what the device plays; before start(). The device keeps it alive.
  virtual void setSource(std::shared_ptr<AudioRenderSource> source) = 0;
  // Starts pulling frames. Answers false when the device cannot run.
  virtual bool start() = 0;
  // Stops pulling frames; when it returns the source is no longer called.
  virtual void stop() = 0;

  // Frames consumed so far (a virtual device first renders up to its clock).
  virtual int64_t framesConsumed() = 0;
  // Brings a device that renders on demand up to date, so that a command
  // posted now takes effect from the present frame. Others: nothing.
  virtual void catchUp() {}
  // True for a device that renders only when asked (it may then wait for a
  // stream's decoder); false for a sound card, which never waits.
  virtual bool rendersOnDemand() const { return false; }

  // Lets a started device rest while nothing plays: the source is no longer
  // called (a sound card is closed, so nothing of it wakes), while the clock
  // goes on in real time, steadily and without a jump. resume() runs it
  // again from the present frame; false when it cannot.
  virtual void suspend() {}
  virtual bool resume() { return true; }

  double currentTime() { return static_cast<double>(framesConsumed()) / sampleRate(); }
};

}  // namespace platform
