// The source window over a file that records its reads: every piece comes back as the
// file holds it, wherever it lies against the blocks, and the reads stay few and
// never take a byte twice where the window already holds it.
#include "patcher/patch/source_window.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>

namespace quillmere {
namespace {

constexpr uint64_t block = SourceWindow::blockSize;

// A file in memory that counts its reads and the bytes they were asked for.
class RecordingFile final : public ReadableFile {
 public:
  explicit RecordingFile(size_t size) : bytes_(size) {
    for (size_t i = 0; i < size; ++i) bytes_[i] = static_cast<uint8_t>((i * 2654435761u) >> 13);
  }
  Result<size_t> readAt(uint64_t offset, std::span<uint8_t> buffer) override {
    ++reads;
    asked += buffer.size();
    if (offset >= bytes_.size()) return size_t{0};
    // Short reads now and then, as a file may give them.
    const size_t n = std::min<uint64_t>({buffer.size(), bytes_.size() - offset, shortReads ? 5000u : SIZE_MAX});
    std::memcpy(buffer.data(), bytes_.data() + offset, n);
    return n;
  }
  Result<uint64_t> size() override { return bytes_.size(); }
  std::optional<FileIdentity> identity() override { return std::nullopt; }

  std::vector<uint8_t> expected(uint64_t offset, size_t length) const {
    return {bytes_.begin() + static_cast<ptrdiff_t>(offset), bytes_.begin() + static_cast<ptrdiff_t>(offset + length)};
  }

  uint64_t reads = 0;
  uint64_t asked = 0;
  bool shortReads = false;

 private:
  std::vector<uint8_t> bytes_;
};

struct Piece {
  uint64_t offset;
  size_t length;
};

struct WindowCase {
  const char* name;
  std::vector<Piece> pieces;
  uint64_t maximumReads;  // of the file, for all the pieces
  uint64_t maximumAsked;  // bytes asked of the file
};

TEST(SourceWindowTest, PiecesComeBackAsTheFileHoldsThemWithFewReads) {
  const WindowCase cases[] = {
      {"a short piece reads its block", {{10, 20}}, 1, block},
      // The second block is where the first read ended: it reads ahead one more.
      {"a piece across two blocks", {{block - 3, 7}}, 2, 3 * block},
      {"a piece of a block or more goes straight into the output", {{5, 3 * block + 1}}, 1, 3 * block + 1},
      // The blocks read ahead for the short piece are taken from memory by the long one.
      {"a long piece after a short one reads no byte twice",
       {{100, 10}, {block + 100, 10}, {block + 200, 40 * block}},
       3, 41 * block + 200},
      {"a long piece that meets a held block in its middle",
       {{5 * block + 1, 10}, {block, 8 * block}},
       3, 8 * block},
      {"short pieces in order read ahead ever further",
       {{0, 100}, {block, 100}, {2 * block, 100}, {3 * block, 100}, {7 * block, 100}, {15 * block, 100},
        {31 * block, 100}, {63 * block, 100}, {127 * block, 100}, {190 * block, 100}},
       8, 191 * block},
      {"a short piece after a long one reads ahead",
       {{0, 2 * block + 10}, {2 * block + 20, 100}, {30 * block, 100}},
       2, 66 * block + 10},
      {"scattered short pieces read a block each",
       {{100 * block + 7, 20}, {3 * block, 20}, {500 * block + 9, 20}, {3 * block + 50, 20}},
       3, 3 * block},
      {"pieces at the very end", {{2000 * block - 9, 9}, {2000 * block - block - 1, block + 1}}, 2, 2 * block + 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingFile file(2000 * block);
    SourceWindow window(file);
    for (const auto& piece : c.pieces) {
      std::vector<uint8_t> out(piece.length, 0xEE);
      ASSERT_TRUE(window.read(piece.offset, out).ok());
      EXPECT_EQ(out, file.expected(piece.offset, piece.length));
    }
    EXPECT_LE(file.reads, c.maximumReads);
    EXPECT_LE(file.asked, c.maximumAsked);
  }
}

TEST(SourceWindowTest, AFileThatEndsTooSoonEndsWithEOF) {
  const Piece pieces[] = {{1000 * block - 5, 6}, {1000 * block - 5, 2 * block}, {1000 * block, 1},
                          {1000 * block + 3 * block, 4 * block}, {UINT64_MAX - 3, 2}};
  for (const auto& piece : pieces) {
    SCOPED_TRACE(piece.offset);
    RecordingFile file(1000 * block);
    SourceWindow window(file);
    std::vector<uint8_t> out(piece.length);
    auto read = window.read(piece.offset, out);
    ASSERT_FALSE(read.ok());
    EXPECT_TRUE(read.error().is(errEOF()));
  }
}

TEST(SourceWindowTest, RandomPiecesMatchTheFile) {
  // Pieces of every size at places near and far, in and out of order, with the file
  // giving short reads or whole ones.
  for (const bool shortReads : {false, true}) {
    RecordingFile file(3000 * block + 123);
    file.shortReads = shortReads;
    SourceWindow window(file);
    std::mt19937_64 random(shortReads ? 7 : 11);
    uint64_t cursor = 0;
    for (int i = 0; i < 4000; ++i) {
      const size_t length = 1 + random() % (random() % 4 == 0 ? 40 * block : 2 * block);
      uint64_t offset = random() % 3 == 0 ? random() % (3000 * block) : cursor + random() % 64;
      offset = std::min<uint64_t>(offset, 3000 * block + 123 - length);
      std::vector<uint8_t> out(length);
      ASSERT_TRUE(window.read(offset, out).ok()) << i;
      ASSERT_EQ(out, file.expected(offset, length)) << i;
      cursor = offset + length;
    }
  }
}

}  // namespace
}  // namespace quillmere
