#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/foundation/MappedFile.h"
#include "tests/support/TempDir.h"

using platform::MappedFile;
using testing_support::TempDir;
using testing_support::writeFile;

namespace {

std::string pattern(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + i / 4096) & 0xFF);
  return bytes;
}

}  // namespace

// Every byte is visited once, in order, in pieces of the asked size, with
// and without a companion running ahead (small sizes stand in for large ones).
TEST(MappedFile, VisitsEveryByteInOrder) {
  struct Case {
    size_t size;
    MappedFile::Walk walk;
  };
  const std::vector<Case> cases = {
      {0, {}},
      {1, {}},
      {(3 << 20) + 17, {}},                                                  // plain walk, last piece short
      {(1 << 20) + 5, {.piece = 4096, .companionFrom = 0, .window = 8192}},  // companion, tight window
      {(1 << 20), {.piece = 65536, .companionFrom = 1, .window = 0}},        // companion waits at every page
      {300000, {.piece = 1 << 20, .companionFrom = 0, .window = 1 << 20}},   // one piece larger than the file
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "size " << c.size << " piece " << c.walk.piece);
    const auto bytes = pattern(c.size);
    const auto path = dir / ("file-" + std::to_string(c.size));
    writeFile(path, bytes);
    const auto mapped = MappedFile::open(path.string());
    ASSERT_TRUE(mapped);
    std::string seen;
    std::vector<size_t> pieces;
    mapped->visitInOrder(
        [&](const uint8_t* data, size_t size) {
          seen.append(reinterpret_cast<const char*>(data), size);
          pieces.push_back(size);
        },
        c.walk);
    EXPECT_EQ(seen, bytes);
    for (size_t i = 0; i + 1 < pieces.size(); ++i) EXPECT_EQ(pieces[i], c.walk.piece);
    EXPECT_EQ(pieces.size(), (c.size + c.walk.piece - 1) / c.walk.piece);
  }
}

// A visitor that gives up part way still returns: the companion is released.
TEST(MappedFile, AWalkLeftByAnExceptionReleasesItsCompanion) {
  TempDir dir;
  writeFile(dir / "file", pattern(1 << 20));
  const auto mapped = MappedFile::open((dir / "file").string());
  ASSERT_TRUE(mapped);
  int calls = 0;
  EXPECT_THROW(mapped->visitInOrder(
                   [&](const uint8_t*, size_t) {
                     if (++calls == 3) throw std::runtime_error("stop");
                   },
                   {.piece = 4096, .companionFrom = 0, .window = 4096}),
               std::runtime_error);
  EXPECT_EQ(calls, 3);
}
