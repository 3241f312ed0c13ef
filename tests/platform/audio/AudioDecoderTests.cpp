/*
 * Tests that decoding turns each supported container into a buffer at the requested rate and
 * channel count, with the expected length and timing. They also check that every kind of bad input
 * comes back as an AudioFileError value rather than a crash. The small helpers unwrap the variant
 * that AudioDecoder::decode returns: `decoded` keeps only the buffer, and `failure` keeps only the
 * error. Fixture files are generated on the fly by writeSound, writeClicks and ffmpegConvert
 * inside a TempDir. Later tests use AudioBufferCache::shared() and AudioPlayer to check buffer
 * sharing and that damaged files still play out on a VirtualEngine.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "AudioFixtures.h"
#include "platform/audio/AudioBufferCache.h"
#include "platform/audio/AudioDecoder.h"
#include "platform/audio/AudioPlayer.h"
#include "tests/support/TempDir.h"

using namespace platform;
using namespace audio_fixtures;
using testing_support::TempDir;

namespace {

// Half-scale tone whose phase is offset by the channel index, so the left and right channels carry
// different samples.
float sine(int64_t frame, int channel) { return 0.5f * std::sin(static_cast<float>(frame) * 0.05f + channel); }

// Returns null on any decode error, so callers can simply ASSERT_TRUE the result.
std::shared_ptr<const AudioBuffer> decoded(const std::filesystem::path& path, int rate, int channels) {
  auto result = AudioDecoder::decode(path.string(), rate, channels);
  auto* buffer = std::get_if<std::shared_ptr<const AudioBuffer>>(&result);
  return buffer ? *buffer : nullptr;
}

// Decodes to a fixed 44100 Hz stereo format and returns nullopt when decoding succeeds, so
// EXPECT_FALSE(failure(...)) means the file opened.
std::optional<AudioFileError> failure(const std::filesystem::path& path) {
  auto result = AudioDecoder::decode(path.string(), 44100, 2);
  if (auto* error = std::get_if<AudioFileError>(&result)) return *error;
  return std::nullopt;
}

// Cuts a file to `fraction` of its length.
void truncate(const std::filesystem::path& from, const std::filesystem::path& to, double fraction) {
  // The cut length is floor(size × fraction); a 0.5 cut of a 176 444-byte file keeps 88 222 bytes.
  std::string bytes = testing_support::readFile(from);
  testing_support::writeFile(to, bytes.substr(0, static_cast<size_t>(bytes.size() * fraction)));
}

}  // namespace

TEST(AudioDecoder, ReadsEachContainerAtItsLength) {
  struct Case {
    const char* name;
    int format;
    double tolerance;  // seconds: lossy codecs pad
  };
  // A tolerance of zero demands exact length from the lossless formats; lossy formats get room for
  // encoder padding.
  const Case cases[] = {
      {"a.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 0},
      {"a.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_24, 0},
      {"a.caf", SF_FORMAT_CAF | SF_FORMAT_FLOAT, 0},
      {"a.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 0},
      {"a.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 0.01},
      {"a.opus", SF_FORMAT_OGG | SF_FORMAT_OPUS, 0.03},
      {"a.mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 0.06},
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Opus is only written at 48000 Hz, so that file is resampled on decode. Either way rate / 2
    // frames is half a second of audio.
    const int rate = (c.format & SF_FORMAT_SUBMASK) == SF_FORMAT_OPUS ? 48000 : 44100;
    ASSERT_TRUE(writeSound(dir / c.name, c.format, rate, 2, rate / 2, sine));
    auto buffer = decoded(dir / c.name, 44100, 2);
    ASSERT_TRUE(buffer);
    EXPECT_EQ(buffer->sampleRate(), 44100);
    EXPECT_EQ(buffer->channels(), 2);
    // The extra 1e-9 keeps a zero tolerance from failing on floating-point rounding of the
    // duration.
    EXPECT_NEAR(buffer->duration(), 0.5, c.tolerance + 1e-9);
    // The extra 0.001 s allows about 44 frames of rounding in the frame count beyond the duration
    // check.
    EXPECT_NEAR(static_cast<double>(buffer->frames()) / 44100, 0.5, c.tolerance + 0.001);
  }
}

// What sound libraries ship besides: AAC and ALAC in MP4/M4A, and AAC as a
// bare ADTS stream; made here from a WAV file by the ffmpeg tool.
TEST(AudioDecoder, ReadsAacAndAlacInMp4AndAdts) {
  struct Case {
    const char* name;
    const char* codec;
    double tolerance;
  };
  const Case cases[] = {
      {"a.m4a", "-c:a aac -b:a 128k", 0.03},
      {"b.mp4", "-c:a aac -b:a 96k", 0.03},
      {"a.aac", "-c:a aac -b:a 128k -f adts", 0.05},  // priming and padding stay
      {"alac.m4a", "-c:a alac", 0},
  };
  TempDir dir;
  // Two seconds of stereo silence with one click at frame 44100, exactly one second in.
  ASSERT_TRUE(writeClicks(dir / "source.wav", 44100, 2, 44100 * 2, {44100}));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(ffmpegConvert(dir / "source.wav", dir / c.name, c.codec));
    auto buffer = decoded(dir / c.name, 44100, 2);
    ASSERT_TRUE(buffer);
    EXPECT_NEAR(buffer->duration(), 2.0, c.tolerance + 1e-9);
    EXPECT_NEAR(static_cast<double>(buffer->frames()) / 44100, 2.0, c.tolerance + 0.001);
    // The click stays where it was (lossy coders smear it a little; a bare
    // ADTS stream keeps the encoder's 1024 frames of priming, which only
    // an MP4 index can say to drop).
    int64_t loudest = 0;
    int16_t peak = 0;
    for (int64_t f = 0; f < buffer->frames(); ++f) {
      // The strict > keeps the first frame that reaches the peak when several frames are equally
      // loud.
      if (buffer->framePointer(f)[0] > peak) peak = buffer->framePointer(f)[0], loudest = f;
    }
    const double priming = std::string(c.name) == "a.aac" ? 1024 : 0;
    // Lossless ALAC must put the click on exactly frame 44100. Lossy codecs may be 64 frames off,
    // and raw ADTS is expected 1024 frames late.
    EXPECT_NEAR(static_cast<double>(loudest), 44100.0 + priming, c.tolerance == 0 ? 0.0 : 64.0);
  }
  // Lossless is exact.
  auto alac = decoded(dir / "alac.m4a", 44100, 2);
  ASSERT_TRUE(alac);
  EXPECT_EQ(alac->frames(), 44100 * 2);
}

TEST(AudioDecoder, AnythingThatIsNotWholeAudioFailsInBand) {
  TempDir dir;
  ASSERT_TRUE(writeSound(dir / "good.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 2, 44100, sine));
  ASSERT_TRUE(writeSound(dir / "good.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 44100, 2, 44100, sine));
  ASSERT_TRUE(writeSound(dir / "good.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 44100, 2, 44100, sine));
  ASSERT_TRUE(writeSound(dir / "good.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 44100, 2, 44100, sine));
  // Zero frames gives a header with no audio, which must be reported as empty rather than as
  // damaged.
  ASSERT_TRUE(writeSound(dir / "silent.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 2, 0, sine));
  testing_support::writeFile(dir / "page.wav", "<!DOCTYPE html><html><body>Not found</body></html>\n");
  testing_support::writeFile(dir / "empty.mp3", "");
  testing_support::writeFile(dir / "text.mp3", std::string(5000, 'x'));
  // A directory with an audio extension must be refused as not a regular file.
  std::filesystem::create_directory(dir / "folder.wav");
  truncate(dir / "good.wav", dir / "cut.wav", 0.5);
  // One percent of the file keeps little beyond the header.
  truncate(dir / "good.wav", dir / "header-only.wav", 0.01);
  truncate(dir / "good.flac", dir / "cut.flac", 0.5);
  truncate(dir / "good.aiff", dir / "cut.aiff", 0.5);
  truncate(dir / "good.ogg", dir / "cut.ogg", 0.3);
  // Headers that declare an absurd rate, or an absurd length (an AIFF file
  // of one second whose header says 0x7FFFFFF0 frames: three days at 8 kHz).
  ASSERT_TRUE(writeSound(dir / "slow.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 200, 1, 2000, sine));
  ASSERT_TRUE(writeSound(dir / "fast.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 8000, 1, 8000, sine));
  {
    std::string bytes = testing_support::readFile(dir / "fast.aiff");
    std::string absurd = bytes;
    // In the COMM chunk, the 4-byte id and 4-byte size come first. Then come a 2-byte channel
    // count, the 4-byte frame count (offset 10), a 2-byte sample size, and the rate (offset 16).
    const size_t comm = bytes.find("COMM");
    ASSERT_NE(comm, std::string::npos);
    const char frames[4] = {static_cast<char>(0x7f), static_cast<char>(0xff), static_cast<char>(0xff),
                            static_cast<char>(0xf0)};
    std::memcpy(absurd.data() + comm + 10, frames, 4);  // big-endian frame count
    testing_support::writeFile(dir / "long.aiff", absurd);
    // The rate, an 80-bit float: exponent 0x7ffe is beyond any rate.
    std::string fast = bytes;
    // Only the two exponent bytes of the rate are overwritten; the mantissa is left as written for
    // 8000 Hz.
    fast[comm + 16] = static_cast<char>(0x7f);
    fast[comm + 17] = static_cast<char>(0xfe);
    testing_support::writeFile(dir / "fast.aiff", fast);
  }
  // A container the decoding library reads but sounds never come in.
  ASSERT_TRUE(writeSound(dir / "sound.au", SF_FORMAT_AU | SF_FORMAT_PCM_16, 44100, 2, 44100, sine));

  // Each name is paired with the exact error expected. "missing.wav" is never created, so it tests
  // the not-found path.
  const std::pair<const char*, AudioFileError> cases[] = {
      {"page.wav", AudioFileError::notAudio},    {"empty.mp3", AudioFileError::empty},
      {"text.mp3", AudioFileError::notAudio},    {"folder.wav", AudioFileError::notARegularFile},
      {"missing.wav", AudioFileError::notFound}, {"cut.wav", AudioFileError::damaged},
      {"cut.flac", AudioFileError::damaged},     {"cut.aiff", AudioFileError::damaged},
      {"silent.wav", AudioFileError::empty},     {"long.aiff", AudioFileError::tooLong},
      {"slow.wav", AudioFileError::notAudio},    {"fast.aiff", AudioFileError::notAudio},
      {"sound.au", AudioFileError::notAudio},
  };
  for (const auto& [name, expected] : cases) {
    EXPECT_EQ(failure(dir / name), expected) << name;
  }
  // However they fail, they fail: a short header or a cut Ogg stream.
  EXPECT_TRUE(failure(dir / "header-only.wav")) << "header-only.wav";
  EXPECT_TRUE(failure(dir / "cut.ogg")) << "cut.ogg";
  // AAC in MP4 cut short: its index promises what is not there.
  ASSERT_TRUE(ffmpegConvert(dir / "good.wav", dir / "good.m4a", "-c:a aac -movflags +faststart"));
  truncate(dir / "good.m4a", dir / "cut.m4a", 0.5);
  EXPECT_EQ(failure(dir / "cut.m4a"), AudioFileError::damaged);
  // A control case: the intact source still decodes, so the failures above are not from the setup.
  EXPECT_FALSE(failure(dir / "good.wav"));
}

// A WAV file written as a stream carries placeholder sizes: its data runs to
// the end of the file, and all of it is played.
TEST(AudioDecoder, AStreamedWavFilePlaysWhole) {
  TempDir dir;
  ASSERT_TRUE(writeSound(dir / "good.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 2, 44100, sine));
  const std::string bytes = testing_support::readFile(dir / "good.wav");
  // Takes the first "data" occurrence as the data chunk header; its size field is the next 4
  // bytes.
  const size_t data = bytes.find("data");
  ASSERT_NE(data, std::string::npos);
  // Patches the RIFF size at offset 4 and the data chunk size. The values are copied in host byte
  // order, which matches the file on a little-endian host.
  auto withSizes = [&](uint32_t riff, uint32_t chunk) {
    std::string patched = bytes;
    std::memcpy(patched.data() + 4, &riff, 4);  // little-endian, as the file
    std::memcpy(patched.data() + data + 4, &chunk, 4);
    return patched;
  };
  // Both pairs are placeholder sizes that streaming writers leave behind; each must still decode
  // all 44100 frames.
  const std::pair<uint32_t, uint32_t> placeholders[] = {{0x7FFFF024, 0x7FFFF000}, {0xFFFFFFFF, 0xFFFFFFFF}};
  for (const auto& [riff, chunk] : placeholders) {
    SCOPED_TRACE(chunk);
    testing_support::writeFile(dir / "streamed.wav", withSizes(riff, chunk));
    auto buffer = decoded(dir / "streamed.wav", 44100, 2);
    ASSERT_TRUE(buffer);
    EXPECT_EQ(buffer->frames(), 44100);
  }
  // Any other size past the end still means the file was cut.
  testing_support::writeFile(dir / "cut.wav", withSizes(0x00100024, 0x00100000));
  EXPECT_EQ(failure(dir / "cut.wav"), AudioFileError::damaged);
}

TEST(AudioDecoder, PlayersRefuseFilesThatAreNotAudioAndNonFileURLs) {
  TempDir dir;
  testing_support::writeFile(dir / "page.mp3", "<html></html>");
  VirtualEngine v;
  AudioFileError error{};
  // A plain local file that is HTML rather than audio is rejected with notAudio.
  EXPECT_FALSE(AudioPlayer::make(URL::fileURLWithPath((dir / "page.mp3").string()), v.engine, &error));
  EXPECT_EQ(error, AudioFileError::notAudio);
  // A non-file scheme fails before anything is read.
  EXPECT_FALSE(AudioPlayer::make(*URL::fromString("https://example.com/a.mp3"), v.engine, &error));
  EXPECT_EQ(error, AudioFileError::notAFileURL);
  // A file URL naming a host other than the local machine is refused the same way.
  EXPECT_FALSE(AudioPlayer::make(*URL::fromString("file://elsewhere/a.mp3"), v.engine, &error));
  EXPECT_EQ(error, AudioFileError::notAFileURL);
}

TEST(AudioDecoder, ResamplesToTheDeviceRateAndMapsChannels) {
  TempDir dir;
  // Mono 22050 Hz: a half-scale tone for one second.
  ASSERT_TRUE(writeSound(dir / "mono.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 22050, 1, 22050,
                         [](int64_t f, int) { return 0.5f * std::sin(static_cast<float>(f) * 0.1f); }));
  // The 22050 Hz mono file is resampled to 48000 Hz and duplicated into two channels.
  auto buffer = decoded(dir / "mono.wav", 48000, 2);
  ASSERT_TRUE(buffer);
  EXPECT_DOUBLE_EQ(buffer->duration(), 1.0);
  // One second at 48000 Hz, with two frames of room for the resampler's rounding.
  EXPECT_NEAR(static_cast<double>(buffer->frames()), 48000, 2);
  float peak = 0;
  // Stays clear of the first and last thousand frames, where the resampler's edges could lower the
  // peak.
  for (int64_t f = 1000; f < 47000; ++f) {
    const int16_t* frame = buffer->framePointer(f);
    ASSERT_EQ(frame[0], frame[1]) << "mono is copied to both channels";
    // Dividing by 32768 maps the 16-bit sample back to the ±1 scale that writeSound used.
    peak = std::max(peak, std::abs(frame[0] / 32768.0f));
  }
  EXPECT_NEAR(peak, 0.5f, 0.02f);
  // Stereo down to mono averages.
  ASSERT_TRUE(writeSound(dir / "lr.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 2, 100,
                         [](int64_t, int c) { return c == 0 ? 0.5f : 0.0f; }));
  auto mono = decoded(dir / "lr.wav", 44100, 1);
  ASSERT_TRUE(mono);
  // The left channel is 0.5 and the right is 0, so their average is 0.25.
  EXPECT_NEAR(mono->framePointer(50)[0] / 32768.0, 0.25, 0.001);
}

TEST(AudioDecoder, ClickStaysOnItsFrameAcrossResampling) {
  TempDir dir;
  // The click at frame 22050 of 44100 sits at 0.5 s, which is frame 24000 at 48000 Hz.
  ASSERT_TRUE(writeClicks(dir / "click.wav", 44100, 2, 44100, {22050}));
  auto buffer = decoded(dir / "click.wav", 48000, 2);
  ASSERT_TRUE(buffer);
  int64_t loudest = 0;
  int16_t peak = 0;
  for (int64_t f = 0; f < buffer->frames(); ++f) {
    if (buffer->framePointer(f)[0] > peak) peak = buffer->framePointer(f)[0], loudest = f;
  }
  EXPECT_NEAR(static_cast<double>(loudest), 24000.0, 1.0);
}

TEST(AudioBufferCache, TwoPlayersOnOneFileShareOneDecodedCopy) {
  TempDir dir;
  ASSERT_TRUE(writeSound(dir / "a.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 2, 44100, sine));
  const std::string path = (dir / "a.wav").string();
  // The cache is process-wide, so counts are measured against `before` rather than zero.
  auto& cache = AudioBufferCache::shared();
  const size_t before = cache.liveCount();
  auto first = cache.buffer(path, 44100, 2);
  auto second = cache.buffer(path, 44100, 2);
  // Both requests for the same path and format must return the very same buffer object.
  EXPECT_EQ(std::get<0>(first).get(), std::get<0>(second).get());
  EXPECT_EQ(cache.liveCount(), before + 1);
  // Another device format is another copy.
  auto other = cache.buffer(path, 48000, 2);
  EXPECT_NE(std::get<0>(first).get(), std::get<0>(other).get());
  EXPECT_EQ(cache.liveCount(), before + 2);

  {
    VirtualEngine v;
    // Opening two players must not add entries; the test expects them to reuse an existing decoded
    // copy.
    auto a = AudioPlayer::make(URL::fileURLWithPath(path), v.engine);
    auto b = AudioPlayer::make(URL::fileURLWithPath(path), v.engine);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(cache.liveCount(), before + 2);
  }
  // Overwriting the variants with an error value drops the last strong references, and the players
  // are already gone with their scope.
  first = AudioFileError::empty;
  second = AudioFileError::empty;
  other = AudioFileError::empty;
  EXPECT_EQ(cache.liveCount(), before) << "entries are weak";

  // A file rewritten on disk is decoded afresh.
  auto again = cache.buffer(path, 44100, 2);
  ASSERT_TRUE(writeSound(dir / "a.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 2, 22050, sine));
  auto rewritten = cache.buffer(path, 44100, 2);
  // The rewritten file holds 22050 frames, so a stale 44100-frame copy would fail here.
  EXPECT_EQ(std::get<0>(rewritten)->frames(), 22050);
}

TEST(AudioDecoder, AnMp3WithALargeTagOpensAtItsTrueLength) {
  TempDir dir;
  // Three seconds of stereo MP3 that will be prefixed with a large tag.
  ASSERT_TRUE(writeSound(dir / "plain.mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 44100, 2, 44100 * 3, sine));
  // An ID3v2 tag of 500 000 bytes (cover art, say) before the stream.
  const uint32_t size = 500000;
  std::string tag = "ID3";
  // ID3v2 sizes are syncsafe, with 7 bits per byte and the high bit clear. 500000 encodes as 0,
  // 30, 66, 32 (30·16384 + 66·128 + 32).
  tag += {'\x03',
          '\x00',
          '\x00',
          static_cast<char>((size >> 21) & 0x7f),
          static_cast<char>((size >> 14) & 0x7f),
          static_cast<char>((size >> 7) & 0x7f),
          static_cast<char>(size & 0x7f)};
  tag += std::string(size, '\0');
  testing_support::writeFile(dir / "tagged.mp3", tag + testing_support::readFile(dir / "plain.mp3"));
  auto buffer = decoded(dir / "tagged.mp3", 44100, 2);
  ASSERT_TRUE(buffer);
  EXPECT_NEAR(buffer->duration(), 3.0, 0.06);
}

// Cut and scrambled files of every container: each decode answers, in band,
// one way or the other; a file that opens plays to its end.
TEST(AudioDecoder, DamagedFilesNeverBreakTheEngine) {
  const std::pair<const char*, int> formats[] = {
      {"wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16}, {"aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16},
      {"caf", SF_FORMAT_CAF | SF_FORMAT_PCM_16}, {"flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16},
      {"ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS}, {"mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III},
  };
  TempDir dir;
  VirtualEngine v;
  // A fixed seed makes the scrambled bytes identical on every run.
  std::mt19937 random(11);
  int opened = 0, refused = 0;
  for (const auto& [extension, format] : formats) {
    const auto good = dir / (std::string("good.") + extension);
    ASSERT_TRUE(writeSound(good, format, 44100, 2, 8000, sine)) << extension;
    const std::string bytes = testing_support::readFile(good);
    // Variants 0 to 5 truncate the file, and 6 to 11 overwrite random bytes.
    for (int variant = 0; variant < 12; ++variant) {
      std::string damaged = bytes;
      if (variant < 6) {
        // Variant 0 keeps 1/8 of the bytes and variant 5 keeps 6/8.
        damaged.resize(bytes.size() * static_cast<size_t>(variant + 1) / 8);
      } else {
        std::uniform_int_distribution<size_t> at(0, bytes.size() - 1);
        // Variant 6 overwrites 8 bytes and variant 11 overwrites 48; positions may repeat.
        for (int i = 0; i < 8 * (variant - 5); ++i) damaged[at(random)] = static_cast<char>(random());
      }
      const auto path = dir / (std::to_string(variant) + "." + extension);
      testing_support::writeFile(path, damaged);
      auto player = AudioPlayer::make(URL::fileURLWithPath(path.string()), v.engine);
      if (!player) {
        ++refused;
        continue;
      }
      ++opened;
      player->play();
      // Advancing the virtual clock just past the reported duration must let a player that opened
      // reach its end.
      v.clock->advance(player->duration() + 0.01);
      EXPECT_FALSE(player->isPlaying()) << path;
    }
  }
  EXPECT_GT(refused, 0);
  // Six formats times twelve variants is 72, and each one must either open or be refused.
  EXPECT_EQ(opened + refused, 72);
}
