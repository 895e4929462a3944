// Round trips: every patch qlpatch writes must rebuild its target through the
// installer's engine, and shifted content must be found as copies.
#include "tools/qlpatch/differ/differ.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <new>
#include <random>

#include "patcher/patch/apply.h"
#include "patcher/patch/container.h"
#include "tests/support/temp_dir.h"
#include "tools/qlpatch/common/workers.h"
#include "tools/qlpatch/format1/writer.h"
#include "tools/qlpatch/make/make_patch.h"

namespace quillmere {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes randomBytes(size_t size, unsigned seed) {
  std::mt19937 random(seed);
  Bytes bytes(size);
  for (auto& b : bytes) b = static_cast<uint8_t>(random());
  return bytes;
}

// Bytes as uneven as machine code's: half of them from sixteen values.
Bytes codeLikeBytes(size_t size, unsigned seed) {
  std::mt19937 random(seed);
  Bytes bytes(size);
  for (auto& b : bytes) {
    const uint32_t r = random();
    b = static_cast<uint8_t>(r & 0x100 ? (r & 0xf) * 17 : r);
  }
  return bytes;
}

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

Bytes text(std::string_view s) { return Bytes(s.begin(), s.end()); }

// Rebuilds `target` from `source` with the container qlpatch writes; returns its size.
size_t roundTrip(const Bytes& source, const Bytes& target, const PatchTuning& tuning = {}) {
  testing::TempDir dir;
  testing::writeFile(dir / "fr.exe", source);
  auto container = format1::buildContainer(source, target, tuning.delta, tuning.format1);
  EXPECT_TRUE(container.ok());
  auto header = parseHeader(*container);
  EXPECT_TRUE(header.ok());
  EXPECT_EQ(header->fromHash, sha256Of(source));
  EXPECT_EQ(header->fromSize, source.size());
  EXPECT_EQ(header->toSize, target.size());
  auto applied = apply(realFileSystem(), dir / "fr.exe", dir / "es.exe", *header);
  EXPECT_TRUE(applied.ok()) << applied.error().message();
  EXPECT_TRUE(testing::readFile(dir / "es.exe") == target);
  return container->size();
}

TEST(DifferTest, RoundTripsOfEdgePairs) {
  const Bytes some = randomBytes(5000, 1);
  struct {
    const char* name;
    Bytes source;
    Bytes target;
  } cases[] = {
      {"both empty", {}, {}},
      {"empty source", {}, some},
      {"empty target", some, {}},
      {"identical", some, some},
      {"no common run", some, randomBytes(5000, 2)},
      {"shorter than a block", text("Bonjour"), text("Hola")},
      {"target a prefix of the source", some, Bytes(some.begin(), some.begin() + 4321)},
      {"one byte changed at the very end", some, concat({Bytes(some.begin(), some.end() - 1), text("!")})},
      {"all zeros", Bytes(100000, 0), Bytes(100001, 0)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    roundTrip(c.source, c.target);
  }
}

TEST(DifferTest, FindsContentThatShiftedOrMoved) {
  // Code, then a string table whose strings change length, then more code: everything
  // after the first changed string shifts.
  const Bytes code = randomBytes(400000, 3);
  const Bytes data = randomBytes(300000, 4);
  Bytes french = code;
  Bytes spanish = code;
  for (int i = 0; i < 200; ++i) {
    const std::string fr = "Texte numero " + std::to_string(i) + " en francais";
    const std::string es = "El texto " + std::to_string(i) + " en espanol, algo mas largo";
    french.insert(french.end(), fr.begin(), fr.end());
    spanish.insert(spanish.end(), es.begin(), es.end());
    french.insert(french.end(), data.begin() + i * 1000, data.begin() + i * 1000 + 1000);
    spanish.insert(spanish.end(), data.begin() + i * 1000, data.begin() + i * 1000 + 1000);
  }
  // A block that moved from the front to the end.
  spanish.insert(spanish.end(), code.begin(), code.begin() + 50000);

  const auto steps = computeDelta(french, spanish);
  uint64_t inserted = 0;
  for (const DeltaStep& step : steps) {
    if (!step.isCopy) inserted += step.length;
  }
  // Only the Spanish strings themselves are new.
  EXPECT_LT(inserted, 200u * 60u);
  const size_t patchSize = roundTrip(french, spanish);
  EXPECT_LT(patchSize, spanish.size() / 50);
}

// Packed data (random bytes here) is indexed more sparsely than code, a position every
// 16 bytes for a source this size: the files of an archive whose order changed are
// still copied whole, by the first search alone.
TEST(DifferTest, FindsTheMovedFilesOfAnArchive) {
  constexpr size_t files = 256;
  constexpr size_t fileSize = 4096;
  const Bytes archive = randomBytes(files * fileSize, 11);
  std::vector<size_t> order(files);
  for (size_t i = 0; i < files; ++i) order[i] = i;
  std::shuffle(order.begin(), order.end(), std::mt19937(13));
  // Five new bytes before each file: its new header, say.
  const Bytes headers = randomBytes(files * 5, 12);
  Bytes spanish;
  for (size_t i = 0; i < files; ++i) {
    spanish.insert(spanish.end(), headers.begin() + static_cast<ptrdiff_t>(i * 5),
                   headers.begin() + static_cast<ptrdiff_t>(i * 5 + 5));
    const auto file = archive.begin() + static_cast<ptrdiff_t>(order[i] * fileSize);
    spanish.insert(spanish.end(), file, file + fileSize);
  }
  DeltaTuning firstSearchOnly;
  firstSearchOnly.minimumShortCopy = 0;
  uint64_t inserted = 0;
  for (const DeltaStep& step : computeDelta(archive, spanish, firstSearchOnly)) {
    if (!step.isCopy) inserted += step.length;
  }
  EXPECT_LE(inserted, headers.size());
  roundTrip(archive, spanish);
}

// After a changed string, the bytes where the French text resumes may also occur
// elsewhere right after the changed string's last bytes: that chance match must not
// be copied when the real continuation starts two bytes later, or every changed
// string costs an operation more.
TEST(DifferTest, AChanceMatchGivesWayToTheContinuation) {
  const Bytes phrase = text("Fichier dragon Riviere v");
  const Bytes a = randomBytes(10000, 11);
  const Bytes b = randomBytes(5000, 12);
  const Bytes c = randomBytes(20000, 13);
  const Bytes french = concat({a, text(" :"), phrase, b, text("Texte francais !"), phrase, c});
  const Bytes spanishString = text("El texto espanol mas largo :");
  const Bytes spanish = concat({a, text(" :"), phrase, b, spanishString, phrase, c});
  const auto steps = computeDelta(french, spanish);
  ASSERT_EQ(steps.size(), 3u);
  EXPECT_TRUE(steps[0].isCopy);
  EXPECT_FALSE(steps[1].isCopy);
  EXPECT_EQ(Bytes(spanish.begin() + static_cast<ptrdiff_t>(steps[1].targetOffset),
                  spanish.begin() + static_cast<ptrdiff_t>(steps[1].targetOffset + steps[1].length)),
            spanishString);
  EXPECT_TRUE(steps[2].isCopy);
  roundTrip(french, spanish);
}

// Code that refers alternately to two sections moved by different amounts: runs too
// short for the index (12 bytes) are still found where they continue either of the
// last copies, so only the changed bytes are inserted.
TEST(DifferTest, ContinuesEitherOfTwoRecentShifts) {
  const Bytes source = randomBytes(200000, 14);
  constexpr size_t first = 1000;    // where the first section's bytes are in the source
  constexpr size_t second = 90000;  // and the second's
  Bytes target;
  for (size_t i = 0; i < 2000; ++i) {
    // The first pieces are long, so that the index finds both sections.
    const size_t piece = i == 0 ? 64 : 12;
    const size_t at = target.size();
    target.insert(target.end(), source.begin() + static_cast<ptrdiff_t>(first + at),
                  source.begin() + static_cast<ptrdiff_t>(first + at + piece));
    target.push_back(static_cast<uint8_t>(source[first + at + piece] ^ 0x55));
    target.push_back(static_cast<uint8_t>(source[first + at + piece + 1] ^ 0x55));
    const size_t other = target.size();
    target.insert(target.end(), source.begin() + static_cast<ptrdiff_t>(second + other),
                  source.begin() + static_cast<ptrdiff_t>(second + other + piece));
    target.push_back(static_cast<uint8_t>(source[second + other + piece] ^ 0x55));
    target.push_back(static_cast<uint8_t>(source[second + other + piece + 1] ^ 0x55));
  }
  uint64_t inserted = 0;
  for (const DeltaStep& step : computeDelta(source, target)) {
    if (!step.isCopy) inserted += step.length;
  }
  EXPECT_LE(inserted, 4u * 2000u + 64u);
  roundTrip(source, target);
}

}  // namespace
}  // namespace quillmere

namespace quillmere {
namespace {

// New code made of pieces of 9 to 15 bytes that all occur in the French code, each
// followed by two new bytes: too short for the index, found by searching the gaps
// again; and each patch is also compressed without them, so that they never make it
// larger.
TEST(DifferTest, FindsShortPiecesPutTogetherAnew) {
  const Bytes source = randomBytes(300000, 15);
  std::mt19937 random(16);
  Bytes target(source.begin(), source.begin() + 20000);
  size_t pieces = 0;
  while (target.size() < 60000) {
    const size_t length = 9 + random() % 7;
    const size_t from = random() % (source.size() - length);
    target.insert(target.end(), source.begin() + static_cast<ptrdiff_t>(from),
                  source.begin() + static_cast<ptrdiff_t>(from + length));
    target.push_back(static_cast<uint8_t>(random()));
    target.push_back(static_cast<uint8_t>(random()));
    ++pieces;
  }
  const auto runs = findSharedRuns(source, target);
  size_t shortRuns = 0;
  for (const SharedRun& run : runs) shortRuns += run.shortWindow ? 1 : 0;
  EXPECT_GT(shortRuns, pieces * 3 / 4);  // 11 bytes and more always, shorter ones mostly
  uint64_t inserted = 0;
  for (const DeltaStep& step : chooseSteps(runs, target.size(), StepChoice{0, true})) {
    if (!step.isCopy) inserted += step.length;
  }
  EXPECT_LT(inserted, 40000u / 3);
  const size_t withShortRuns = roundTrip(source, target);
  PatchTuning without;
  without.delta.minimumShortCopy = 0;
  auto plain = format1::buildContainer(source, target, without.delta, without.format1);
  ASSERT_TRUE(plain.ok());
  EXPECT_LE(withShortRuns, plain->size());
}

// The second search over a source of several stretches of code, which the two cores
// share out: pieces from all over it are found, gap bytes that match a megabyte of
// zeros everywhere do not stop the others from being found, and a piece found by both
// cores comes from the earlier of its places.
TEST(DifferTest, FindsShortPiecesAllOverALargeSource) {
  constexpr size_t mebibyte = size_t{1} << 20;
  Bytes source = codeLikeBytes(10 * mebibyte, 21);
  std::fill(source.begin() + 3 * mebibyte, source.begin() + 4 * mebibyte, 0);
  const size_t early = 5 * mebibyte + 1000;
  const size_t late = 9 * mebibyte + 1000;
  std::copy(source.begin() + early, source.begin() + early + 12, source.begin() + late);
  std::mt19937 random(22);
  Bytes target(source.begin(), source.begin() + 20000);
  const auto separate = [&] {
    target.push_back(static_cast<uint8_t>(random()));
    target.push_back(static_cast<uint8_t>(random()));
  };
  std::vector<std::pair<size_t, size_t>> pieces;  // target position, source position
  while (target.size() < 60000) {
    separate();
    const size_t length = 11 + random() % 5;
    const size_t from = random() % (source.size() - length);
    if (from + length > 3 * mebibyte && from < 4 * mebibyte) continue;
    pieces.emplace_back(target.size(), from);
    target.insert(target.end(), source.begin() + static_cast<ptrdiff_t>(from),
                  source.begin() + static_cast<ptrdiff_t>(from + length));
    separate();
    target.insert(target.end(), 9, 0);
  }
  separate();
  const size_t twice = target.size();
  target.insert(target.end(), source.begin() + late, source.begin() + late + 12);
  separate();

  const auto runs = findSharedRuns(source, target);
  const auto sourceAt = [&](size_t position) -> int64_t {
    for (const SharedRun& run : runs) {
      if (!run.firstSearchOnly && run.targetOffset <= position && position < run.targetOffset + run.length) {
        return static_cast<int64_t>(run.sourceOffset + (position - run.targetOffset));
      }
    }
    return -1;
  };
  size_t found = 0;
  for (const auto& [at, from] : pieces) found += sourceAt(at + 5) == static_cast<int64_t>(from + 5) ? 1 : 0;
  EXPECT_EQ(found, pieces.size());
  EXPECT_EQ(sourceAt(twice + 5), static_cast<int64_t>(early + 5));
}

// New code is not made of pieces of packed data: where the gaps look like code, the
// stretches of the source that look incompressible are not searched for short pieces,
// and the rest of it still is; where the gaps look random themselves, they are.
TEST(DifferTest, PiecesOfPackedDataAreSoughtOnlyInGapsThatLookPacked) {
  constexpr size_t mebibyte = size_t{1} << 20;
  const Bytes code = codeLikeBytes(mebibyte, 41);
  const Bytes packed = randomBytes(mebibyte, 42);
  const Bytes source = concat({code, packed});
  struct Case {
    const char* name;
    bool codeBetween;  // the new bytes between the pieces: code, or random
    bool packedPiecesFound;
  } cases[] = {
      {"gaps of code", true, false},
      {"gaps of random bytes", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::mt19937 random(45);
    Bytes target(source.begin(), source.begin() + 20000);
    std::vector<std::pair<size_t, size_t>> pieces;  // target position, source position
    for (unsigned i = 0; i < 400; ++i) {
      const size_t between = 2 + random() % 30;
      const Bytes separator = c.codeBetween ? codeLikeBytes(between, 100 + i) : randomBytes(between, 100 + i);
      target.insert(target.end(), separator.begin(), separator.end());
      const size_t length = 12;
      const size_t from = (i % 2 == 0 ? 0 : mebibyte) + random() % (mebibyte - length);
      pieces.emplace_back(target.size(), from);
      target.insert(target.end(), source.begin() + static_cast<ptrdiff_t>(from),
                    source.begin() + static_cast<ptrdiff_t>(from + length));
    }
    const auto runs = findSharedRuns(source, target);
    size_t codeFound = 0;
    size_t packedFound = 0;
    for (const auto& piece : pieces) {
      const size_t at = piece.first;  // named, for the lambda below to see
      const size_t from = piece.second;
      const bool found = std::any_of(runs.begin(), runs.end(), [&](const SharedRun& run) {
        return !run.firstSearchOnly && run.targetOffset <= at && at + 12 <= run.targetOffset + run.length &&
               run.sourceOffset + (at - run.targetOffset) == from;
      });
      (from < mebibyte ? codeFound : packedFound) += found ? 1 : 0;
    }
    EXPECT_EQ(codeFound, 200u);
    EXPECT_EQ(packedFound, c.packedPiecesFound ? 200u : 0u);
    roundTrip(source, target);
  }
}

// Pieces of ten bytes from the source's first megabytes are found wherever they lie,
// not only where the source is read one position in four, and are copied: ten literal
// bytes cost more than a copy with a three-byte offset.
TEST(DifferTest, FindsEveryTenBytePieceNearTheSourcesStart) {
  const Bytes source = codeLikeBytes(size_t{2} << 20, 51);
  std::mt19937 random(52);
  Bytes target(source.begin(), source.begin() + 20000);
  std::vector<size_t> pieces;  // target positions
  for (unsigned i = 0; i < 400; ++i) {
    for (int n = 0; n < 3; ++n) target.push_back(static_cast<uint8_t>(random()));
    const size_t from = random() % (source.size() - 10);
    pieces.push_back(target.size());
    target.insert(target.end(), source.begin() + static_cast<ptrdiff_t>(from),
                  source.begin() + static_cast<ptrdiff_t>(from + 10));
  }
  const auto runs = findSharedRuns(source, target);
  size_t found = 0;
  for (const size_t at : pieces) {
    found += std::any_of(runs.begin(), runs.end(), [&](const SharedRun& run) {
               return !run.firstSearchOnly && run.targetOffset <= at && at + 10 <= run.targetOffset + run.length;
             })
                 ? 1
                 : 0;
  }
  EXPECT_EQ(found, pieces.size());
  roundTrip(source, target);
}

// Where the second search covers a gap anew, the choices that do without its runs
// still copy exactly what the first search found; under either kind of choice the
// runs used are in target order and do not overlap. Code made of the same few hundred
// pieces: the first search copies a piece from wherever it finds it, the second from
// near the source's start, where a copy's offset is shorter.
TEST(DifferTest, TheChoicesWithoutTheSecondSearchCopyWhatTheFirstFound) {
  std::mt19937 random(63);
  std::vector<Bytes> snippets;
  for (unsigned i = 0; i < 300; ++i) snippets.push_back(codeLikeBytes(10 + random() % 21, 200 + i));
  const auto codeOf = [&](size_t size) {
    Bytes code;
    while (code.size() < size) {
      const Bytes& snippet = snippets[random() % snippets.size()];
      code.insert(code.end(), snippet.begin(), snippet.end());
    }
    return code;
  };
  const Bytes source = codeOf(size_t{4} << 20);
  Bytes target(source.begin(), source.begin() + 20000);
  const Bytes added = codeOf(150000);
  target.insert(target.end(), added.begin(), added.end());
  DeltaTuning firstOnly;
  firstOnly.minimumShortCopy = 0;
  const auto first = findSharedRuns(source, target, firstOnly);
  const auto both = findSharedRuns(source, target);
  ASSERT_TRUE(std::any_of(both.begin(), both.end(), [](const SharedRun& run) { return run.firstSearchOnly; }));
  for (const uint64_t minimum : {0, 12, 32}) {
    SCOPED_TRACE(minimum);
    EXPECT_TRUE(chooseSteps(both, target.size(), StepChoice{minimum, false}) ==
                chooseSteps(first, target.size(), StepChoice{minimum, true}));
    for (const bool keep : {true, false}) {
      uint64_t end = 0;
      for (const SharedRun& run : both) {
        if (keep ? run.firstSearchOnly : run.shortWindow) continue;
        EXPECT_GE(run.targetOffset, end);
        end = run.targetOffset + run.length;
      }
      EXPECT_LE(end, target.size());
    }
  }
  roundTrip(source, target);
}

// A patch whose pieces take choices of their own: the steps of a range that begins at
// a run every choice keeps are the whole target's steps there, under every choice; the
// patch, in pieces of a few thousand bytes of stream, still rebuilds the target, and is
// smaller than with one choice for the whole stream.
TEST(DifferTest, EachPieceOfTheStreamTakesItsOwnChoice) {
  // The first half wants its short copies: pieces of random bytes put together anew.
  // The second half does not: ten-byte words of a small vocabulary, each also somewhere
  // in the source, cost less as literals that deflate finds again a few words back.
  Bytes source = randomBytes(300000, 31);
  std::mt19937 random(32);
  std::vector<Bytes> words;
  for (unsigned w = 0; w < 40; ++w) {
    words.push_back(randomBytes(10, 100 + w));
    std::copy(words.back().begin(), words.back().end(), source.begin() + 1000 + 7000 * w);
  }
  Bytes target;
  const auto copyFromSource = [&](size_t length) {
    const size_t from = 300 * 1000 - 2000 - random() % 10000;  // clear of the words
    target.insert(target.end(), source.begin() + static_cast<ptrdiff_t>(from),
                  source.begin() + static_cast<ptrdiff_t>(from + length));
  };
  while (target.size() < 60000) {
    copyFromSource(random() % 3 == 0 ? 40 + random() % 1000 : 9 + random() % 12);
    for (size_t n = 1 + random() % 3; n > 0; --n) target.push_back(static_cast<uint8_t>(random()));
  }
  while (target.size() < 120000) {
    if (random() % 20 == 0) copyFromSource(100);
    const Bytes& word = words[random() % words.size()];
    target.insert(target.end(), word.begin(), word.end());
    target.push_back(static_cast<uint8_t>(random() % 2));
  }
  const auto runs = findSharedRuns(source, target);
  for (const StepChoice& choice : format1::Tuning{}.choicesTried) {
    const auto whole = chooseSteps(runs, target.size(), choice);
    std::vector<DeltaStep> joined;
    size_t first = 0;
    uint64_t start = 0;
    for (size_t i = 1; i <= runs.size(); ++i) {
      const bool cut = i < runs.size() && !runs[i].shortWindow && !runs[i].firstSearchOnly &&
                       runs[i].length >= 32 && i - first >= 20;
      if (!cut && i < runs.size()) continue;
      const uint64_t end = i < runs.size() ? runs[i].targetOffset : target.size();
      appendSteps(joined, chooseSteps(std::span(runs).subspan(first, i - first), start, end, choice));
      first = i;
      start = end;
    }
    ASSERT_EQ(joined.size(), whole.size());
    for (size_t i = 0; i < whole.size(); ++i) {
      EXPECT_TRUE(joined[i].isCopy == whole[i].isCopy && joined[i].sourceOffset == whole[i].sourceOffset &&
                  joined[i].targetOffset == whole[i].targetOffset && joined[i].length == whole[i].length)
          << "step " << i;
    }
  }
  PatchTuning inPieces;
  inPieces.format1.segmentBytes = 8192;
  PatchTuning asOne;
  asOne.format1.segmentBytes = UINT64_MAX;
  const size_t piecewise = roundTrip(source, target, inPieces);
  const size_t single = roundTrip(source, target, asOne);
  EXPECT_LT(piecewise, single);
}

// The work shared out among the cores (the index, the pricing of the pieces, the
// parts of a long stream) is cut the same way on every machine: one core or eight
// write the same patch.
TEST(DifferTest, TheSamePatchOnAnyNumberOfCores) {
  const Bytes source = concat({codeLikeBytes(1 << 20, 41), randomBytes(1 << 20, 42)});
  std::mt19937 random(43);
  Bytes target;
  while (target.size() < (size_t{3} << 19)) {
    const size_t from = random() % (source.size() - 4096);
    // Copies of 16 to 24 bytes cover one to three indexed positions: one lost
    // entry of the index changes the steps.
    const size_t length = random() % 2 == 0 ? 16 + random() % 9 : 100 + random() % 4000;
    target.insert(target.end(), source.begin() + static_cast<ptrdiff_t>(from),
                  source.begin() + static_cast<ptrdiff_t>(from + length));
    for (size_t n = random() % 4; n > 0; --n) target.push_back(static_cast<uint8_t>(random()));
  }
  PatchTuning tuning;
  tuning.delta.minimumShortCopy = 0;    // the index's copies alone
  tuning.format1.segmentBytes = 4096;           // many pieces to price
  tuning.format1.compression.blockSize = 2048;  // a stream of many parts
  std::vector<Bytes> patches;
  for (const size_t cores : {1, 2, 3, 8}) {
    workerThreadsOverride = cores;
    auto container = format1::buildContainer(source, target, tuning.delta, tuning.format1);
    ASSERT_TRUE(container.ok());
    patches.push_back(std::move(*container));
  }
  workerThreadsOverride = 0;
  for (size_t i = 1; i < patches.size(); ++i) EXPECT_TRUE(patches[i] == patches[0]) << i;
  EXPECT_EQ(roundTrip(source, target, tuning), patches[0].size());
}

// What chooseSteps makes of the same runs: a short run between two inserts joins
// them; a short run at either edge of the inserted bytes, or a long one, stays a copy.
// What the work done meanwhile throws (memory running out in a digest) reaches the
// caller, which tells it in Spanish, instead of ending the process.
TEST(DifferTest, WhatTheWorkDoneMeanwhileThrowsReachesTheCaller) {
  const Bytes source = randomBytes(200000, 41);
  Bytes target = source;
  target[1000] ^= 1;
  EXPECT_THROW(findSharedRuns(source, target, DeltaTuning{}, {}, [] { throw std::bad_alloc(); }), std::bad_alloc);
  bool ran = false;
  findSharedRuns(source, target, DeltaTuning{}, {}, [&] { ran = true; });
  EXPECT_TRUE(ran);
}

// Packed, the runs come back as they were put in: offsets past 4 GiB (after runs that
// had none), lengths of 1 GiB and more, and the marks; and the steps from them are the
// same as from the plain runs.
TEST(DifferTest, PackedRunsComeBackAsTheyWere) {
  constexpr uint64_t gib = uint64_t{1} << 30;
  const std::vector<SharedRun> runs = {
      {0, 7, 20},
      {20, 3, 9, true},
      {29, 100, 12, false, true},
      {41, 5 * gib + 3, gib - 2},
      {gib + 40, 9, gib - 1},
      {2 * gib + 40, 1, gib, false, true},
      {3 * gib + 41, 6 * gib, 3 * gib + 5, true},
      {6 * gib + 46, UINT32_MAX, 17},
      {(uint64_t{1} << 40) + 7, (uint64_t{1} << 41) + 1, (uint64_t{1} << 38) + 11, true, false},
  };
  PackedRuns packed;
  for (const SharedRun& run : runs) packed.push_back(run);
  ASSERT_EQ(packed.size(), runs.size());
  const auto same = [](const SharedRun& a, const SharedRun& b) {
    return a.targetOffset == b.targetOffset && a.sourceOffset == b.sourceOffset && a.length == b.length &&
           a.shortWindow == b.shortWindow && a.firstSearchOnly == b.firstSearchOnly;
  };
  for (size_t i = 0; i < runs.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(same(packed[i], runs[i]));
  }
  const uint64_t end = runs.back().targetOffset + runs.back().length + 3;
  for (const bool keep : {true, false}) {
    EXPECT_EQ(chooseSteps(packed, end, StepChoice{12, keep}), chooseSteps(runs, end, StepChoice{12, keep}));
  }
}

TEST(DifferTest, ShortCopiesBetweenInsertsJoinThem) {
  auto describe = [](const std::vector<DeltaStep>& steps) {
    std::string text;
    for (const DeltaStep& s : steps) {
      text += s.isCopy ? "copy " + std::to_string(s.sourceOffset) + "+" + std::to_string(s.length)
                       : "insert " + std::to_string(s.targetOffset) + "+" + std::to_string(s.length);
      text += "; ";
    }
    return text;
  };
  struct {
    const char* name;
    std::vector<SharedRun> runs;
    uint64_t targetSize;
    uint64_t minimum;
    std::string expected;
    bool keepShortWindowRuns = true;
  } cases[] = {
      {"short run between inserts", {{10, 500, 5}}, 20, 12, "insert 0+20; "},
      {"long enough", {{10, 500, 12}}, 30, 12, "insert 0+10; copy 500+12; insert 22+8; "},
      {"short run at the start", {{0, 500, 5}}, 20, 12, "copy 500+5; insert 5+15; "},
      {"short run at the end", {{15, 500, 5}}, 20, 12, "insert 0+15; copy 500+5; "},
      {"short run against another copy", {{0, 100, 30}, {30, 900, 5}}, 40, 12,
       "copy 100+30; copy 900+5; insert 35+5; "},
      {"runs that continue each other make one copy", {{0, 100, 30}, {30, 130, 20}}, 50, 12,
       "copy 100+50; "},
      {"nothing shared", {}, 7, 12, "insert 0+7; "},
      // A gap that the second search covered anew: its run, or the first search's.
      {"the second search's run", {{0, 100, 30}, {30, 300, 12, false, true}, {32, 900, 20, true}}, 60, 12,
       "copy 100+30; insert 30+2; copy 900+20; insert 52+8; "},
      {"the first search's run instead", {{0, 100, 30}, {30, 300, 12, false, true}, {32, 900, 20, true}}, 60, 12,
       "copy 100+30; copy 300+12; insert 42+18; ", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(describe(chooseSteps(c.runs, c.targetSize, StepChoice{c.minimum, c.keepShortWindowRuns})),
              c.expected);
  }
}

// A file of very many tiny changes has no run that every choice keeps: its stream is
// cut into pieces all the same (and a stretch with no common run at all too), which
// rebuild the file.
TEST(DifferTest, ManyTinyChangesAndNoCommonRunAreMadeInPieces) {
  const Bytes source = randomBytes(size_t{1} << 20, 31);
  Bytes tiny = source;
  for (size_t i = 9; i < tiny.size(); i += 10) tiny[i] ^= 0x5A;
  const Bytes unrelated = concat({randomBytes(size_t{3} << 19, 32), Bytes(source.begin(), source.begin() + 100000)});
  // Each a little more than the patch of its changes alone: 1 byte in 10 changed, and
  // the unrelated bytes themselves.
  EXPECT_LT(roundTrip(source, tiny), tiny.size() / 2);
  EXPECT_LT(roundTrip(source, unrelated), (size_t{3} << 19) + 2000);
}

}  // namespace
}  // namespace quillmere
