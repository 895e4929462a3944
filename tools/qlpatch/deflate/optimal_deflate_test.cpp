// The compressor's streams must inflate, with zlib's own inflater, to exactly the
// bytes given, whatever their shape: runs longer than a match, incompressible data,
// sizes at the block boundaries, repeats at the edge of the window.
#include "tools/qlpatch/deflate/optimal_deflate.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <string>

namespace quillmere {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes inflated(const Bytes& stream, size_t expectedSize) {
  Bytes out(expectedSize + 1);
  uLongf size = static_cast<uLongf>(out.size());
  const int code = uncompress(out.data(), &size, stream.data(), static_cast<uLong>(stream.size()));
  EXPECT_EQ(code, Z_OK);
  out.resize(code == Z_OK ? size : 0);
  return out;
}

Bytes randomBytes(size_t size, unsigned seed, int alphabet = 256) {
  std::mt19937 random(seed);
  Bytes bytes(size);
  for (auto& b : bytes) b = static_cast<uint8_t>(random() % alphabet);
  return bytes;
}

// What the compressor mostly sees: copy and insert operations with big-endian
// operands, most of their bytes zero, between short literal runs.
Bytes operationLike(size_t operations, unsigned seed) {
  std::mt19937 random(seed);
  Bytes out;
  uint64_t offset = 1 << 20;
  for (size_t i = 0; i < operations; ++i) {
    offset += random() % 4096;
    out.push_back(1);
    for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(offset >> shift));
    const uint64_t length = 16 + random() % 2000;
    for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(length >> shift));
    const size_t literal = random() % 40;
    out.push_back(2);
    for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(literal >> shift));
    for (size_t k = 0; k < literal; ++k) out.push_back(static_cast<uint8_t>('a' + random() % 12));
  }
  out.push_back(0);
  return out;
}

TEST(OptimalDeflateTest, InflatesToTheSameBytes) {
  const OptimalDeflateTuning small{.blockSize = 1000, .searchDepth = 8, .passes = 2};
  const struct {
    std::string name;
    Bytes data;
    OptimalDeflateTuning tuning;
  } cases[] = {
      {"empty", {}, {}},
      {"one byte", {0x42}, {}},
      {"two bytes", {0, 0}, {}},
      {"a megabyte of zeros", Bytes(1 << 20, 0), {}},
      {"random, stored", randomBytes(200000, 1), {}},
      {"four letters", randomBytes(300000, 2, 4), {}},
      {"operations", operationLike(20000, 3), {}},
      {"operations, small blocks", operationLike(3000, 4), small},
      {"a block exactly", randomBytes(65536, 5, 16), {}},
      {"a block and one byte", randomBytes(65537, 6, 16), {}},
      {"one pass", operationLike(2000, 7), {.passes = 1}},
      {"stored blocks between joined ones",
       [] {
         Bytes data = operationLike(300, 10);
         const Bytes noise = randomBytes(5000, 11);
         data.insert(data.end(), noise.begin(), noise.end());
         const Bytes more = operationLike(300, 12);
         data.insert(data.end(), more.begin(), more.end());
         return data;
       }(),
       small},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes stream = compressOptimal(c.data, c.tuning);
    EXPECT_EQ(inflated(stream, c.data.size()), c.data);
    EXPECT_EQ(compressOptimal(c.data, c.tuning), stream);  // the same bytes every time
  }
}

TEST(OptimalDeflateTest, ReachesBackAWholeWindowAndNoFurther) {
  // A random block repeated at exactly 32,768 bytes (the farthest a match may reach)
  // and at 32,769 (just out of reach).
  for (const size_t distance : {size_t{32768}, size_t{32769}}) {
    SCOPED_TRACE(distance);
    Bytes data = randomBytes(distance, 8);
    const Bytes head(data.begin(), data.begin() + 4000);
    data.insert(data.end(), head.begin(), head.end());
    EXPECT_EQ(inflated(compressOptimal(data), data.size()), data);
  }
}

// Blocks of alike bytes share one set of codes: small blocks then cost hardly more
// than one large block, not a header each.
TEST(OptimalDeflateTest, AlikeBlocksAreJoined) {
  const Bytes data = operationLike(4000, 13);
  const size_t inSmallBlocks = compressOptimal(data, {.blockSize = 2000}).size();
  const size_t inOneBlock = compressOptimal(data, {.blockSize = data.size()}).size();
  EXPECT_LT(inSmallBlocks, inOneBlock + inOneBlock / 50);
}

TEST(OptimalDeflateTest, SmallerThanZlibOnOperations) {
  const Bytes data = operationLike(20000, 9);
  uLongf size = compressBound(static_cast<uLong>(data.size()));
  Bytes zlib(size);
  ASSERT_EQ(compress2(zlib.data(), &size, data.data(), static_cast<uLong>(data.size()), 9), Z_OK);
  EXPECT_LT(compressOptimal(data).size(), size);
}

// A stream too large to hold whole is compressed piece by piece, each piece's matches
// reaching back into the window before it: one zlib stream of all the bytes.
TEST(OptimalDeflateTest, AStreamWrittenInPiecesInflatesToAllItsBytes) {
  const Bytes data = operationLike(20000, 11);
  constexpr size_t window = size_t{32} << 10;
  for (const size_t piece : {size_t{20000}, size_t{100000}, data.size()}) {
    SCOPED_TRACE(piece);
    OptimalDeflateStream stream;
    for (size_t from = 0; from < data.size(); from += piece) {
      const size_t to = std::min(data.size(), from + piece);
      const size_t kept = std::min(from, window);
      stream.add(std::span(data).subspan(from - kept, to - from + kept), kept, to == data.size());
    }
    const Bytes written = stream.finish();
    EXPECT_EQ(inflated(written, data.size()), data);
    if (piece == data.size()) {
      EXPECT_EQ(written, compressOptimal(data));
    }
  }
  OptimalDeflateStream empty;
  EXPECT_EQ(inflated(empty.finish(), 0), Bytes());
}

}  // namespace
}  // namespace quillmere
