/*
 * Checks the decompressor through drain(), which reads a whole stream in small pieces and returns
 * both its bytes and its final message. Sound, damaged, truncated and extended streams are made
 * from one sample. A clean end is itself an error, "EOF", so the tests compare messages in every
 * case.
 */
#include "patcher/patch/inflate_reader.h"

#include <gtest/gtest.h>

#include "tests/support/container_builder.h"

namespace quillmere {
namespace {

using testing::ByteVector;
using testing::zlibCompress;

// Reads until an error; returns the bytes and the error's message.
std::pair<ByteVector, std::string> drain(const ByteVector& compressed, size_t chunk = 7) {
  InflateReader reader(compressed);
  ByteVector out;
  std::vector<uint8_t> buffer(chunk);
  for (;;) {
    auto n = reader.read(buffer);
    if (!n) return {out, n.error().message()};
    EXPECT_GT(*n, 0u);
    out.insert(out.end(), buffer.begin(), buffer.begin() + static_cast<long>(*n));
  }
}

ByteVector sample() {
  ByteVector data(5000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>((i * 7) % 251);
  return data;
}

TEST(InflateReaderTest, DecompressesAndEndsWithEof) {
  auto [out, error] = drain(zlibCompress(sample()));
  EXPECT_EQ(out, sample());
  EXPECT_EQ(error, "EOF");
}

TEST(InflateReaderTest, ErrorsReadTheSameOnEveryPlatform) {
  const ByteVector good = zlibCompress(sample());
  ByteVector badHeader = good;
  // The low four bits of the first byte name the method, and 9 is not deflate's 8.
  badHeader[0] = 0x79;
  ByteVector badChecksum = good;
  badChecksum.back() ^= 0xFF;
  ByteVector badData = good;
  // Two header bytes and this one are consumed by then, hence offset 3 below.
  badData[2] = 0xFF;  // block type 3 does not exist
  // Ten bytes take away the four of the checksum and six before it.
  const ByteVector cut(good.begin(), good.end() - 10);

  // In the dictionary case 0x78BB is 30907, or 31 × 997, so the header check passes; bit 5 of 0xBB
  // then asks for a dictionary.
  struct Case {
    const char* name;
    ByteVector body;
    std::string error;
  } cases[] = {
      {"empty body", {}, "unexpected EOF"},
      {"one byte", {0x78}, "unexpected EOF"},
      {"bad header", badHeader, "zlib: invalid header"},
      {"bad checksum", badChecksum, "zlib: invalid checksum"},
      {"bad deflate data", badData, "flate: corrupt input before offset 3"},
      {"cut short", cut, "unexpected EOF"},
      {"preset dictionary", {0x78, 0xBB, 0, 0, 0, 1}, "zlib: invalid header"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(drain(c.body).second, c.error);
  }
}

TEST(InflateReaderTest, BytesBeforeAnErrorComeFirstAndTheErrorStays) {
  // A bad checksum is found with the last bytes: they are handed over, then the error.
  ByteVector body = zlibCompress(sample());
  body.back() ^= 0xFF;
  // The buffer exceeds the 5000 bytes of output, so data and checksum can be met in one read.
  auto [out, error] = drain(body, 1 << 16);
  EXPECT_EQ(out, sample());
  EXPECT_EQ(error, "zlib: invalid checksum");

  InflateReader reader(ByteVector{});
  std::vector<uint8_t> buffer(8);
  EXPECT_EQ(reader.read(buffer).error().message(), "unexpected EOF");
  // A second read must repeat the stored error.
  EXPECT_TRUE(reader.read(buffer).error().is(errUnexpectedEOF()));
}

TEST(InflateReaderTest, TrailingBytesAfterTheStreamAreNeverExamined) {
  ByteVector body = zlibCompress(sample());
  body.insert(body.end(), {0xDE, 0xAD, 0xBE, 0xEF});
  auto [out, error] = drain(body);
  EXPECT_EQ(out, sample());
  EXPECT_EQ(error, "EOF");
}

}  // namespace
}  // namespace quillmere
