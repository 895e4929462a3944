/*
 * Compares digests with published SHA-256 values, and a digest fed in pieces with one made in a
 * single call.
 */
#include "patcher/platform/sha256.h"

#include <gtest/gtest.h>

#include "patcher/patch/container.h"
#include "tests/support/temp_dir.h"

namespace quillmere {
namespace {

using testing::bytesOf;

TEST(Sha256Test, KnownVectors) {
  EXPECT_EQ(hexDigest(sha256Of({})),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(hexDigest(sha256Of(bytesOf("abc"))),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // These 56 bytes leave no room in a 64-byte block for the padding and length, so a second block
  // is needed.
  EXPECT_EQ(hexDigest(sha256Of(bytesOf("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"))),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
}

TEST(Sha256Test, FeedingInPiecesGivesTheSameDigest) {
  std::vector<uint8_t> data(1000003);
  // `i * 31` alone repeats every 256 bytes; the second term shifts the pattern every 512.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 31 + (i >> 9));
  Sha256 pieces;
  std::span<const uint8_t> rest(data);
  // Pieces of 1, 4, 13, 40, 121 and so on end at uneven places within the hash's blocks.
  for (size_t n = 1; !rest.empty(); n = n * 3 + 1) {
    const size_t take = std::min(n, rest.size());
    pieces.update(rest.first(take));
    rest = rest.subspan(take);
  }
  EXPECT_EQ(pieces.finish(), sha256Of(data));
}

}  // namespace
}  // namespace quillmere
