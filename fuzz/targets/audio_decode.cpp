// A downloaded sound file decoded for playback.
#include <cstddef>
#include <cstdint>
#include "fuzz/support/ScratchFile.h"
#include "platform/audio/AudioDecoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)platform::AudioDecoder::decode(fuzz::writeInput(data, size, "sound").string(), 44100, 2);
  return 0;
}
