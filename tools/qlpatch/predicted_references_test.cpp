// Adds with references predicted: the engine, which goes a piece at a time, and the
// whole-file rebuild the tools use agree wherever the references fall against the
// engine's pieces, and the writer's differences rebuild the target.
#include "tools/qlpatch/predicted_references.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "patcher/patch/apply.h"
#include "patcher/patch/container.h"
#include "patcher/platform/sha256.h"
#include "tests/support/container_builder.h"
#include "tests/support/temp_dir.h"

namespace quillmere {
namespace {

using Bytes = std::vector<uint8_t>;

// Calls (E8 and a displacement into the file) every `spacing` bytes, with filler that
// opens no reference between them.
Bytes calls(size_t size, size_t spacing, unsigned seed) {
  std::mt19937 random(seed);
  Bytes bytes;
  while (bytes.size() < size) {
    bytes.push_back(0xE8);
    const uint32_t displacement = static_cast<uint32_t>(random() % size) - static_cast<uint32_t>(bytes.size());
    for (int k = 0; k < 4; ++k) bytes.push_back(static_cast<uint8_t>(displacement >> (8 * k)));
    for (size_t k = 5; k < spacing; ++k) bytes.push_back(static_cast<uint8_t>(0x40 + random() % 0x40));
  }
  bytes.resize(size);
  return bytes;
}

std::string numberOf(uint64_t value) {
  std::string out;
  for (; value >= 0x80; value >>= 7) out.push_back(static_cast<char>((value & 0x7F) | 0x80));
  out.push_back(static_cast<char>(value));
  return out;
}

TEST(PredictedReferencesTest, TheEngineAgreesWithTheWholeFileRebuild) {
  struct Add {
    uint64_t position;
    uint64_t length;
  };
  // The second add begins inside a reference, opened by the E8 before it; both cross
  // the engine's pieces of 2,048 bytes at every offset the spacings give.
  const Add adds[] = {{0, 9000}, {2, 6000}, {4093, 7}};
  for (size_t spacing : {5, 6, 7, 9, 13}) {
    SCOPED_TRACE(spacing);
    const Bytes source = calls(9000, spacing, static_cast<unsigned>(spacing));
    std::mt19937 random(99);
    Bytes target;
    Bytes differences;
    std::string kinds;
    std::string lengths;
    std::string steps;
    ReferencePredictor predictor;
    uint64_t cursor = 0;
    for (const Add& add : adds) {
      Bytes these(add.length);
      for (auto& d : these) d = random() % 5 == 0 ? static_cast<uint8_t>(random()) : 0;
      appendPredictedAdd(source, add.position, these, target.size(), predictor, target);
      differences.insert(differences.end(), these.begin(), these.end());
      kinds.push_back('\x04');
      lengths += numberOf(add.length);
      steps += numberOf(add.position >= cursor ? (add.position - cursor) * 2 : (cursor - add.position) * 2 - 1);
      cursor = add.position + add.length;
    }
    kinds.push_back('\x03');

    // The writer's differences for that target are the same.
    ReferencePredictor writer;
    Bytes rewritten;
    uint64_t at = 0;
    for (const Add& add : adds) {
      appendPredictedDifferences(source, add.position, std::span<const uint8_t>(target).subspan(at, add.length), at,
                                 writer, rewritten);
      at += add.length;
    }
    EXPECT_EQ(rewritten, differences);

    const auto body = testing::Body2()
                          .bytes(testing::Body2::kinds, kinds)
                          .bytes(testing::Body2::copyLengths, lengths)
                          .bytes(testing::Body2::steps, steps)
                          .bytes(testing::Body2::differences,
                                 std::string_view(reinterpret_cast<const char*>(differences.data()), differences.size()))
                          .body();
    const auto container = testing::makeContainer2(sha256Of(source), source.size(), sha256Of(target), target.size(), body);
    testing::TempDir dir;
    testing::writeFile(dir / "fr.exe", source);
    auto header = parseHeader(container);
    ASSERT_TRUE(header.ok());
    auto applied = apply(realFileSystem(), dir / "fr.exe", dir / "es.exe", *header);
    ASSERT_TRUE(applied.ok()) << applied.error().message();
    EXPECT_TRUE(testing::readFile(dir / "es.exe") == target);
  }
}

}  // namespace
}  // namespace quillmere
