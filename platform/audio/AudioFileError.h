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
  tooLong,          // declares an absurd length, or a system sound too long to keep whole
};

const char* describe(AudioFileError error);

}  // namespace platform
