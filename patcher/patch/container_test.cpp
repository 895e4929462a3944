/*
 * Parses containers built by makeContainer() and compares what parseHeader() reports with what
 * went in. The cases rest on a header of 88 bytes: eight of magic, two 32-byte digests and two
 * eight-byte sizes, with the body as whatever follows. The bodies are arbitrary bytes, for
 * parseHeader() accepts them without decompressing and hands back a view of them.
 */
#include "patcher/patch/container.h"

#include <gtest/gtest.h>

#include <cctype>

#include "tests/support/container_builder.h"

namespace quillmere {
namespace {

using testing::ByteVector;
using testing::format1::makeContainer;

// The odd first byte shows a digest read from the wrong place: a shift by one would move it or
// lose it.
Digest digestFilledWith(uint8_t first, uint8_t rest) {
  Digest digest;
  digest.fill(rest);
  digest[0] = first;
  return digest;
}

TEST(ContainerTest, ParsesEveryFieldAndViewsTheBody) {
  const Digest from = digestFilledWith(0x0A, 0x11);
  const Digest to = digestFilledWith(0xFF, 0x22);
  // Eight different bytes in each size show a wrong byte order, and the top bit of the second
  // shows that a size is read as unsigned over the full 64 bits.
  const ByteVector container =
      makeContainer(from, 0x0102030405060708, to, 0xA0B0C0D0E0F00010, {0x78, 0x9C, 0x03});
  auto header = parseHeader(container);
  ASSERT_TRUE(header.ok());
  EXPECT_EQ(header->fromHash, from);
  EXPECT_EQ(header->toHash, to);
  EXPECT_EQ(header->fromSize, 0x0102030405060708u);
  EXPECT_EQ(header->toSize, 0xA0B0C0D0E0F00010u);
  ASSERT_EQ(header->body.size(), 3u);
  EXPECT_EQ(header->body.data(), container.data() + 88);  // a view, not a copy
}

TEST(ContainerTest, ExactlyTheHeaderIsAcceptedWithAnEmptyBody) {
  const ByteVector container = makeContainer({}, 0, {}, 0, {});
  ASSERT_EQ(container.size(), 88u);
  auto header = parseHeader(container);
  ASSERT_TRUE(header.ok());
  EXPECT_TRUE(header->body.empty());
}

TEST(ContainerTest, EveryShorterPrefixIsDamaged) {
  const ByteVector container = makeContainer({}, 0, {}, 0, {});
  for (size_t length = 0; length < 88; ++length) {
    SCOPED_TRACE(length);
    auto header = parseHeader(std::span(container).first(length));
    ASSERT_FALSE(header.ok());
    EXPECT_TRUE(header.error().is(errPatchDamaged()));
  }
}

TEST(ContainerTest, TheMagicMustMatchInEveryPositionAndLetterCase) {
  const ByteVector good = makeContainer({}, 0, {}, 0, {1, 2, 3});
  for (size_t position = 0; position < 8; ++position) {
    ByteVector changed = good;
    // Flipping the lowest bit pairs '0' with '1' and '2' with '3', so the version digit cannot
    // turn into the other version's.
    changed[position] ^= 0x01;
    EXPECT_FALSE(parseHeader(changed).ok()) << "byte " << position;
    // A digit has no lower case: tolower() would return it unchanged, the magic would still match
    // and the expectation below would fail.
    if (std::isalpha(good[position])) {
      ByteVector lower = good;
      lower[position] = static_cast<uint8_t>(std::tolower(lower[position]));
      EXPECT_FALSE(parseHeader(lower).ok()) << "lower case at " << position;
    }
  }
  EXPECT_EQ(errPatchDamaged().message(), "este parche está dañado");
}

// Both versions have the same header; the magic alone tells which body follows.
TEST(ContainerTest, BothVersionsAndNoOther) {
  const Digest from = digestFilledWith(0x0A, 0x11);
  const Digest to = digestFilledWith(0xFF, 0x22);
  const ByteVector first = makeContainer(from, 7, to, 9, {1, 2, 3});
  const ByteVector second = testing::format2::makeContainer(from, 7, to, 9, {1, 2, 3});
  for (const auto& [container, version] : {std::pair{&first, FormatVersion::one}, std::pair{&second, FormatVersion::two}}) {
    SCOPED_TRACE(static_cast<int>(version));
    auto header = parseHeader(*container);
    ASSERT_TRUE(header.ok());
    EXPECT_EQ(header->version, version);
    EXPECT_EQ(header->fromHash, from);
    EXPECT_EQ(header->toHash, to);
    EXPECT_EQ(header->fromSize, 7u);
    EXPECT_EQ(header->toSize, 9u);
    EXPECT_EQ(header->body.data(), container->data() + 88);
  }
  for (const char* magic : {"QLPATCH0", "QLPATCH3", "QLPATCH9", "qlpatch2", "QLPATCH "}) {
    ByteVector other = second;
    std::copy(magic, magic + 8, other.begin());
    EXPECT_FALSE(parseHeader(other).ok()) << magic;
  }
}

TEST(ContainerTest, HexFormIsLowercaseHighHalfFirst) {
  // 0x0A must keep its leading zero, and 0xB3 would read "3b" with its halves swapped.
  const Digest digest = digestFilledWith(0x0A, 0xB3);
  const std::string hex = hexDigest(digest);
  ASSERT_EQ(hex.size(), 64u);
  EXPECT_EQ(hex.substr(0, 4), "0ab3");
  EXPECT_EQ(hex.substr(60), "b3b3");
}

}  // namespace
}  // namespace quillmere
