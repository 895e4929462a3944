// Adds with references predicted: the engine, which goes a piece at a time, and the
// whole-file rebuild the tools use agree wherever the references fall against the
// engine's pieces, and the writer's differences rebuild the target.
#include "tools/qlpatch/format2/predicted_references.h"

#include <gtest/gtest.h>

#include <random>

#include "patcher/patch/apply.h"
#include "patcher/patch/container.h"
#include "patcher/platform/sha256.h"
#include "tests/support/container_builder.h"
#include "tests/support/temp_dir.h"

namespace quillmere::format2 {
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

// The engine, applying `body` to `source`, writes exactly `target`.
void expectTheEngineWrites(const Bytes& source, const Bytes& target, const testing::ByteVector& body) {
  const auto container = testing::format2::makeContainer(sha256Of(source), source.size(), sha256Of(target), target.size(), body);
  testing::TempDir dir;
  testing::writeFile(dir / "fr.exe", source);
  auto header = parseHeader(container);
  ASSERT_TRUE(header.ok());
  auto applied = apply(realFileSystem(), dir / "fr.exe", dir / "es.exe", *header);
  ASSERT_TRUE(applied.ok()) << applied.error().message();
  EXPECT_TRUE(testing::readFile(dir / "es.exe") == target);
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
    testing::format2::Body body;
    ReferencePredictor predictor;
    uint64_t cursor = 0;
    for (const Add& add : adds) {
      Bytes these(add.length);
      for (auto& d : these) d = random() % 5 == 0 ? static_cast<uint8_t>(random()) : 0;
      appendPredictedAdd(source, add.position, these, target.size(), predictor, target);
      differences.insert(differences.end(), these.begin(), these.end());
      body.bytes(testing::format2::Body::kinds, "\x04")
          .number(testing::format2::Body::copyLengths, add.length)
          .number(testing::format2::Body::steps,
                  add.position >= cursor ? (add.position - cursor) * 2 : (cursor - add.position) * 2 - 1);
      cursor = add.position + add.length;
    }
    body.bytes(testing::format2::Body::kinds, "\x03");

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

    body.bytes(testing::format2::Body::differences,
               std::string_view(reinterpret_cast<const char*>(differences.data()), differences.size()));
    expectTheEngineWrites(source, target, body.body());
  }
}


// The same over code-like bytes, where what may open a reference is often only a
// look-alike: 80-8F without the 0F of a conditional jump, ModRM bytes after opcodes
// that take none, openers just before the add's end.
TEST(PredictedReferencesTest, TheEngineAgreesAmongLookAlikes) {
  static constexpr uint8_t alphabet[] = {0x0F, 0x80, 0x84, 0x85, 0x89, 0x8B, 0x8D, 0x8F, 0xE8, 0xE9, 0x05,
                                         0x0D, 0x3D, 0x10, 0x28, 0x63, 0xFF, 0x48, 0x00, 0x90, 0xC3};
  const auto lookAlikes = [](size_t size, unsigned seed) {
    std::mt19937 random(seed);
    Bytes bytes(size);
    for (auto& b : bytes) b = alphabet[random() % std::size(alphabet)];
    return bytes;
  };
  const auto jumpsAt = [](std::initializer_list<size_t> places, bool withTheirOF) {
    Bytes bytes(6000, 0x90);
    for (size_t place : places) {
      if (withTheirOF) bytes[place - 2] = 0x0F;
      bytes[place - 1] = 0x84;
      for (size_t k = 0; k < referenceSize && place + k < bytes.size(); ++k) {
        bytes[place + k] = static_cast<uint8_t>(0x10 + k);
      }
    }
    return bytes;
  };
  const struct {
    const char* name;
    Bytes source;
    uint64_t position;
  } cases[] = {
      {"look-alikes", lookAlikes(20000, 31), 0},
      {"look-alikes, from the third byte", lookAlikes(20000, 32), 3},
      {"conditional jumps", jumpsAt({100, 2046, 4093}, true), 0},
      {"80-8F without 0F", jumpsAt({100, 2046, 4093}, false), 0},
      {"a call that would cross the add's end", jumpsAt({5997}, true), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const uint64_t length = c.source.size() - c.position;
    std::mt19937 random(7);
    Bytes differences(length);
    for (auto& d : differences) d = random() % 8 == 0 ? static_cast<uint8_t>(random()) : 0;
    ReferencePredictor predictor;
    Bytes target;
    appendPredictedAdd(c.source, c.position, differences, 0, predictor, target);
    const auto body = testing::format2::Body()
                          .bytes(testing::format2::Body::kinds, std::string_view("\x04\x03", 2))
                          .number(testing::format2::Body::copyLengths, length)
                          .number(testing::format2::Body::steps, 2 * c.position)
                          .bytes(testing::format2::Body::differences,
                                 std::string_view(reinterpret_cast<const char*>(differences.data()), differences.size()))
                          .body();
    expectTheEngineWrites(c.source, target, body);
  }
}

}  // namespace
}  // namespace quillmere::format2
