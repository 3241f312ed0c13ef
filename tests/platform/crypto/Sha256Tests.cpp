/*
 * Checks Sha256 against published test vectors in lower-case hex, and shows that incremental
 * updates and hashing a file agree with hashing the same bytes at once.
 */
#include <gtest/gtest.h>

#include "platform/crypto/Sha256.h"
#include "tests/support/TempDir.h"

using platform::Sha256;

TEST(Sha256, KnownVectorsInLowerCaseHex) {
  EXPECT_EQ(Sha256::hex(Sha256::hash("")), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(Sha256::hex(Sha256::hash("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(Sha256::hex(Sha256::hash("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq")),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
}

TEST(Sha256, IncrementalUpdatesMatchOneShot) {
  std::string million(1000000, 'a');
  Sha256 sha;
  // Chunks of 4097 bytes are not a multiple of the 64-byte block, so updates split blocks at
  // shifting points; the last chunk is 332 bytes.
  for (size_t offset = 0; offset < million.size(); offset += 4097)
    sha.update(std::string_view(million).substr(offset, 4097));
  // An empty update leaves the digest unchanged.
  sha.update(nullptr, 0);
  auto digest = sha.finish();
  EXPECT_EQ(digest, Sha256::hash(million));
  EXPECT_EQ(Sha256::hex(digest), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

TEST(Sha256, FilesHashLikeTheirBytes) {
  testing_support::TempDir temp;
  // Sizes around the read buffer's.
  for (size_t size : {size_t{0}, size_t{1}, size_t{65535}, size_t{65536}, size_t{65537}, size_t{3} << 20}) {
    SCOPED_TRACE(size);
    std::string bytes(size, '\0');
    // A byte pattern that varies along the file, so a misplaced or dropped buffer would change the
    // digest.
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131) ^ (i >> 9));
    const auto path = temp / ("file-" + std::to_string(size));
    testing_support::writeFile(path, bytes);
    const auto digest = Sha256::hashFile(path.string());
    ASSERT_TRUE(digest);
    EXPECT_EQ(*digest, Sha256::hash(bytes));
  }
  // A missing path and a directory both yield no digest.
  EXPECT_FALSE(Sha256::hashFile((temp / "missing").string()));
  EXPECT_FALSE(Sha256::hashFile(temp.str()));  // a folder
}
