/*
 * Compresses a 1 MiB block of fill again and again with zlib at the best level. Window bits of 15
 * + 16 make the output a gzip stream with header and trailer. The pass that reaches size is
 * flushed with Z_FINISH. Each pass drains output through a 64 KiB buffer until deflate leaves room
 * in it.
 */
#include "tests/support/GzipBody.h"

#include <gtest/gtest.h>
#include <zlib.h>

namespace testing_support {

std::string gzipOfRepeated(char fill, size_t size) {
  z_stream stream{};
  EXPECT_EQ(deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY), Z_OK);
  std::string input(1 << 20, fill);
  std::string out;
  char buffer[1 << 16];
  for (size_t done = 0; done < size; done += input.size()) {
    stream.next_in = reinterpret_cast<Bytef*>(input.data());
    stream.avail_in = static_cast<uInt>(input.size());
    const int flush = done + input.size() >= size ? Z_FINISH : Z_NO_FLUSH;
    do {
      stream.next_out = reinterpret_cast<Bytef*>(buffer);
      stream.avail_out = sizeof buffer;
      deflate(&stream, flush);
      out.append(buffer, sizeof buffer - stream.avail_out);
    } while (stream.avail_out == 0);
  }
  deflateEnd(&stream);
  return out;
}

}  // namespace testing_support
