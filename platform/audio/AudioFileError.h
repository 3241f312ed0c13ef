#pragma once

// Why an audio file could not be opened. Every failure to open is answered
// with one of these, never thrown.

namespace platform {

enum class AudioFileError {
  notAFileURL,      // not a local file URL
  notFound,         // nothing at that path
  notARegularFile,  // a folder, a device, a socket, ...
  notAudio,         // no decoder recognises the content (HTML page, text, ...)
  damaged,          // recognised, but cut short or unreadable part way
  empty,            // no frames at all
  tooLong,          // would last more than an hour once decoded
};

const char* describe(AudioFileError error);

}  // namespace platform
