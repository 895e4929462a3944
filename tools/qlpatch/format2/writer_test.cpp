// The version-2 writer: every body it writes rebuilds its target through the
// installer's engine; the operations it chooses for the kinds of change it is for;
// the same bytes on any number of cores; `qlpatch make` in either version.
#include "tools/qlpatch/format2/writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "patcher/patch/apply.h"
#include "patcher/patch/container.h"
#include "patcher/patch/format2/section_decoder.h"
#include "patcher/platform/sha256.h"
#include "tests/support/scripted_console.h"
#include "tests/support/temp_dir.h"
#include "tests/support/windows_program.h"
#include "tools/qlpatch/common/container_header.h"
#include "tools/qlpatch/common/workers.h"
#include "tools/qlpatch/format1/writer.h"
#include "tools/qlpatch/format2/walk.h"
#include "tools/qlpatch/make/make_patch.h"

namespace quillmere::format2 {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes randomBytes(size_t size, unsigned seed) {
  std::mt19937 random(seed);
  Bytes bytes(size);
  for (auto& b : bytes) b = static_cast<uint8_t>(random());
  return bytes;
}

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

Bytes text(std::string_view s) { return Bytes(s.begin(), s.end()); }

// A table of 64-bit pointers into a 16 MiB image, and the same table with every
// pointer moved by `moved` (a section that grew before what they point at).
Bytes pointerTable(size_t count, uint64_t moved, unsigned seed) {
  std::mt19937 random(seed);
  Bytes bytes;
  for (size_t i = 0; i < count; ++i) {
    const uint64_t pointer = 0x140000000ULL + (random() % (16u << 20)) + moved;
    for (int k = 0; k < 8; ++k) bytes.push_back(static_cast<uint8_t>(pointer >> (8 * k)));
  }
  return bytes;
}

// Code-like bytes with a 4-byte displacement every 24 to 40 bytes, and the same code
// with every displacement changed (it calls into code that moved).
std::pair<Bytes, Bytes> rebuiltCode(size_t size, unsigned seed) {
  std::mt19937 random(seed);
  Bytes old(size);
  for (auto& b : old) b = static_cast<uint8_t>(random() % 32);
  Bytes rebuilt = old;
  for (size_t at = 0; at + 4 < size; at += 24 + random() % 17) {
    uint32_t displacement = 0;
    for (int k = 0; k < 4; ++k) displacement |= uint32_t{old[at + k]} << (8 * k);
    displacement += 0x1230;
    for (int k = 0; k < 4; ++k) rebuilt[at + k] = static_cast<uint8_t>(displacement >> (8 * k));
  }
  return {old, rebuilt};
}

// Pieces of `old` at shifts that take turns, four bytes apart, with a changed byte
// between them: copies at one shift that nearly match at the other.
Bytes shiftsTakingTurns(const Bytes& old) {
  Bytes b;
  for (size_t at = 0; at + 64 < old.size() / 2; at += 60) {
    b.insert(b.end(), old.begin() + static_cast<ptrdiff_t>(at), old.begin() + static_cast<ptrdiff_t>(at + 30));
    b.push_back(static_cast<uint8_t>(old[at + 30] + 1));
    b.insert(b.end(), old.begin() + static_cast<ptrdiff_t>(at + 35), old.begin() + static_cast<ptrdiff_t>(at + 64));
  }
  return b;
}

// Code where a changed stretch lies where the shift changes: its first half is the
// source at the copy before's shift, its second half at the next copy's, each with
// every fifth byte changed. Taken in whole at the first shift, the second half's
// differences are as random as its bytes; split, both halves are mostly zeros.
Bytes changedWhereTheShiftChanges(const Bytes& old) {
  Bytes b;
  for (size_t at = 0; at + 268 <= old.size(); at += 268) {
    const auto piece = [&](size_t from, size_t length, bool changed) {
      for (size_t k = 0; k < length; ++k) {
        b.push_back(static_cast<uint8_t>(old[from + k] + (changed && k % 5 == 2 ? 1 : 0)));
      }
    };
    piece(at, 100, false);
    piece(at + 100, 30, true);
    piece(at + 138, 30, true);
    piece(at + 168, 100, false);
  }
  return b;
}

// Small functions of filler that opens no reference, calling one another (E8 and a
// displacement), and the same code rebuilt with every seventh function grown by a few
// bytes: each call across a grown function gets a new displacement.
std::pair<Bytes, Bytes> callingCode(size_t functions, unsigned seed) {
  std::mt19937 random(seed);
  struct Function {
    Bytes filler;
    std::vector<std::pair<size_t, size_t>> calls;  // (place in the filler, callee)
    size_t grown;
  };
  std::vector<Function> code(functions);
  for (size_t f = 0; f < functions; ++f) {
    code[f].filler.resize(20 + random() % 60);
    for (auto& b : code[f].filler) b = static_cast<uint8_t>(0x40 + random() % 0x40);
    for (size_t c = 1 + random() % 4; c > 0; --c) code[f].calls.emplace_back(random() % code[f].filler.size(), random() % functions);
    std::sort(code[f].calls.begin(), code[f].calls.end());
    code[f].grown = f % 7 == 3 ? 1 + random() % 8 : 0;
  }
  const auto build = [&](bool rebuilt) {
    std::vector<size_t> starts;
    size_t at = 0;
    for (const Function& function : code) {
      starts.push_back(at);
      at += (rebuilt ? function.grown : 0) + function.filler.size() + 5 * function.calls.size();
    }
    Bytes bytes;
    for (const Function& function : code) {
      bytes.insert(bytes.end(), rebuilt ? function.grown : 0, uint8_t{0x50});
      size_t from = 0;
      for (const auto& [place, callee] : function.calls) {
        bytes.insert(bytes.end(), function.filler.begin() + static_cast<ptrdiff_t>(from),
                     function.filler.begin() + static_cast<ptrdiff_t>(place));
        from = place;
        const uint32_t displacement = static_cast<uint32_t>(starts[callee] - (bytes.size() + 5));
        bytes.push_back(0xE8);
        for (int k = 0; k < 4; ++k) bytes.push_back(static_cast<uint8_t>(displacement >> (8 * k)));
      }
      bytes.insert(bytes.end(), function.filler.begin() + static_cast<ptrdiff_t>(from), function.filler.end());
    }
    return bytes;
  };
  return {build(false), build(true)};
}

struct Made {
  size_t size;
  Counts counts;
};

// Rebuilds `target` from `source` with `container` through the installer's engine;
// its size and counts.
Made appliedContainer(const Result<std::vector<uint8_t>>& container, const Bytes& source, const Bytes& target) {
  testing::TempDir dir;
  testing::writeFile(dir / "fr.exe", source);
  EXPECT_TRUE(container.ok());
  auto header = parseHeader(*container);
  EXPECT_TRUE(header.ok());
  EXPECT_EQ(header->version, FormatVersion::two);
  EXPECT_EQ(header->fromHash, sha256Of(source));
  EXPECT_EQ(header->fromSize, source.size());
  EXPECT_EQ(header->toHash, sha256Of(target));
  EXPECT_EQ(header->toSize, target.size());
  auto applied = apply(realFileSystem(), dir / "fr.exe", dir / "es.exe", *header);
  EXPECT_TRUE(applied.ok()) << applied.error().message();
  EXPECT_TRUE(testing::readFile(dir / "es.exe") == target);
  auto counts = walk(*header);
  EXPECT_TRUE(counts.ok());
  return {container->size(), counts.ok() ? *counts : Counts{}};
}

// Rebuilds `target` from `source` with the version-2 container; its size and counts.
Made roundTrip(const Bytes& source, const Bytes& target, const Tuning& tuning = {}) {
  return appliedContainer(buildContainer(source, target, DeltaTuning{}, tuning, {}, {}), source, target);
}

// The same with the body written for `steps`, as the differ would give them.
Made roundTripSteps(const Bytes& source, const Bytes& target, const std::vector<DeltaStep>& steps,
                    const Tuning& tuning = {}) {
  Bytes body = compressBody(encodeBody(source, target, steps, tuning), tuning.compression);
  return appliedContainer(
      sealContainer(containerMagic2, std::move(body), source, target, sha256Of(source), sha256Of(target), {}), source,
      target);
}

size_t version1Size(const Bytes& source, const Bytes& target) {
  auto container = format1::buildContainer(source, target);
  EXPECT_TRUE(container.ok());
  return container->size();
}

// What a section decodes to, read to its end; nothing may follow it.
Bytes decodedSection(std::span<const uint8_t> section) {
  SectionDecoder decoder(section);
  Bytes decoded;
  std::array<uint8_t, 4096> buffer{};
  for (;;) {
    auto n = decoder.read(buffer);
    if (!n) {
      EXPECT_TRUE(n.error().is(errEOF())) << n.error().message();
      break;
    }
    decoded.insert(decoded.end(), buffer.begin(), buffer.begin() + static_cast<ptrdiff_t>(*n));
  }
  EXPECT_EQ(decoder.bytesAfterEnd(), 0u);
  return decoded;
}

TEST(Format2WriterTest, RoundTrips) {
  const Bytes some = randomBytes(5000, 1);
  const Bytes big = randomBytes(300000, 2);
  const auto [old, rebuilt] = rebuiltCode(200000, 3);
  struct {
    const char* name;
    Bytes source;
    Bytes target;
  } cases[] = {
      {"both empty", {}, {}},
      {"empty source", {}, some},
      {"empty target", some, {}},
      {"identical", some, some},
      {"no common run", some, randomBytes(5000, 4)},
      {"one byte", text("a"), text("b")},
      {"texts of other lengths",
       big, concat({Bytes(big.begin(), big.begin() + 1000), text("un texto algo más largo"),
                    Bytes(big.begin() + 1010, big.begin() + 150000), text("corto"),
                    Bytes(big.begin() + 150050, big.end()), Bytes(big.begin(), big.begin() + 5000)})},
      {"moved backwards and repeated", big,
       concat({Bytes(big.begin() + 200000, big.end()), Bytes(big.begin(), big.begin() + 200000),
               Bytes(big.begin() + 5, big.begin() + 90000)})},
      {"pointers moved by a constant", concat({some, pointerTable(4000, 0, 5)}),
       concat({some, pointerTable(4000, 0x440, 5)})},
      {"rebuilt code", old, rebuilt},
      {"a byte changed at each end", big, [&] {
         Bytes b = big;
         b.front() ^= 1;
         b.back() ^= 1;
         return b;
       }()},
      // Literal bytes before the first copy and after the last, where the shift they
      // would be taken in at runs off either end of the source.
      {"new bytes at both ends, source moved back", big,
       concat({randomBytes(40, 13), Bytes(big.begin() + 100, big.end()), randomBytes(300, 14)})},
      {"new bytes at both ends, source moved on", big,
       concat({randomBytes(3000, 15), Bytes(big.begin(), big.end() - 20), randomBytes(50, 16)})},
      {"shifts taking turns", old, shiftsTakingTurns(old)},
      {"changed where the shift changes", old, changedWhereTheShiftChanges(old)},
      {"one source byte, longer target", text("x"), text("xyzzy")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    roundTrip(c.source, c.target);
    Tuning plain;
    plain.extendCopies = false;
    plain.sameShiftGap = 0;
    roundTrip(c.source, c.target, plain);
    roundTrip(c.source, c.target, alignedTuning({}));
  }
}

// Rebuilt code where the exact runs are short: a table of 32-bit offsets that all
// moved by a constant (a switch's jump table, say), between stretches of code whose
// displacements changed. The aligned body takes the table in as differences and
// keeps no literal bytes; make tries it where literal runs are dense, and keeps
// whichever body is smaller.
TEST(Format2WriterTest, DenseLiteralRunsTryTheAlignedBody) {
  auto [old, rebuilt] = rebuiltCode(60000, 17);
  std::mt19937 random(18);
  Bytes oldTable;
  Bytes newTable;
  for (int i = 0; i < 3000; ++i) {
    const uint32_t value = 0xfe000000u + random() % (1u << 20);
    for (int k = 0; k < 4; ++k) oldTable.push_back(static_cast<uint8_t>(value >> (8 * k)));
    for (int k = 0; k < 4; ++k) newTable.push_back(static_cast<uint8_t>((value + 0x2468) >> (8 * k)));
  }
  const Bytes source = concat({old, oldTable, old});
  const Bytes target = concat({rebuilt, newTable, rebuilt});

  const Made aligned = roundTrip(source, target, alignedTuning({}));
  EXPECT_EQ(aligned.counts.literalBytes, 0u);
  Tuning once;
  once.alignedTrialEvery = 0;
  const Made single = roundTrip(source, target, once);
  EXPECT_GT(single.counts.literalBytes, 1000u);
  EXPECT_LT(aligned.size, single.size);
  // Tried on every body: the smaller of the two, here the aligned one.
  Tuning always;
  always.alignedTrialEvery = UINT64_MAX;  // one literal run is enough
  EXPECT_EQ(roundTrip(source, target, always).size, aligned.size);
  // And where the aligned body is larger (new text moved in among far copies), the
  // trial keeps the first one.
  const Bytes big = randomBytes(300000, 19);
  Bytes translated;
  for (size_t at = 0; at + 2000 <= big.size(); at += 2000) {
    translated.insert(translated.end(), big.begin() + static_cast<ptrdiff_t>(at),
                      big.begin() + static_cast<ptrdiff_t>(at + 1900));
    const std::string word = "texto " + std::to_string(at % 7) + " ";
    translated.insert(translated.end(), word.begin(), word.end());
  }
  const size_t first = roundTrip(big, translated, once).size;
  EXPECT_LE(roundTrip(big, translated, always).size, first);
  EXPECT_LE(first, roundTrip(big, translated, alignedTuning({})).size);
}

TEST(Format2WriterTest, AnAbsorbedRunIsSplitBetweenTheShiftsAroundIt) {
  const Bytes old = randomBytes(200000, 21);
  const Bytes target = changedWhereTheShiftChanges(old);
  Tuning whole = alignedTuning({});
  whole.splitAbsorbed = false;
  const Made split = roundTrip(old, target, alignedTuning({}));
  const Made taken = roundTrip(old, target, whole);
  EXPECT_EQ(split.counts.literalBytes, 0u);
  EXPECT_EQ(taken.counts.literalBytes, 0u);
  EXPECT_LT(split.size * 3, taken.size * 2);
}

// What the body is for: values that all moved by a constant, and code whose
// displacements changed, become copies with differences; both much smaller than the
// first version's literal bytes.
TEST(Format2WriterTest, ChangedPointersAndDisplacementsBecomeDifferences) {
  const Bytes head = randomBytes(5000, 6);
  const Made table = roundTrip(concat({head, pointerTable(4000, 0, 7)}), concat({head, pointerTable(4000, 0x440, 7)}));
  EXPECT_GT(table.counts.addedBytes + table.counts.predictedBytes, 30000u);
  EXPECT_LT(table.counts.literalBytes, 100u);
  EXPECT_LT(table.size * 4, version1Size(concat({head, pointerTable(4000, 0, 7)}),
                                         concat({head, pointerTable(4000, 0x440, 7)})));

  // Between the displacements, runs of fewer equal bytes than the exact run stay in
  // the add as zero differences; longer ones are plain copies.
  const auto [old, rebuilt] = rebuiltCode(200000, 8);
  Tuning longAdds;
  longAdds.exactRun = 64;
  const Made code = roundTrip(old, rebuilt, longAdds);
  EXPECT_EQ(code.counts.literalBytes, 0u);
  EXPECT_GT(code.counts.addedBytes + code.counts.predictedBytes, 100000u);
  EXPECT_LT(code.size * 3, version1Size(old, rebuilt));
  // At the default exact run (24), the gaps of 24 bytes or more are plain copies, and
  // every changed byte is still in an add.
  size_t changed = 0;
  for (size_t i = 0; i < old.size(); ++i) changed += old[i] != rebuilt[i] ? 1 : 0;
  const Made split = roundTrip(old, rebuilt);
  EXPECT_EQ(split.counts.literalBytes, 0u);
  EXPECT_GE(split.counts.addedBytes, changed);
  EXPECT_LT(split.counts.addedBytes, code.counts.addedBytes);
  EXPECT_EQ(split.counts.addedBytes + split.counts.copiedBytes, rebuilt.size());
  EXPECT_LT(split.size * 3, version1Size(old, rebuilt));
}

// Calls into code that moved are predicted from the calls to the same function (or
// its neighbours) before them, and the patch shrinks; where nothing is predicted
// better, the adds stay plain and the body is what it was.
TEST(Format2WriterTest, CallsIntoMovedCodeArePredicted) {
  Tuning plain;
  plain.predictReferences = false;
  const auto [old, rebuilt] = callingCode(4000, 15);
  const Made predicted = roundTrip(old, rebuilt);
  const Made unpredicted = roundTrip(old, rebuilt, plain);
  EXPECT_GT(predicted.counts.predictedAdds, 100u);
  EXPECT_EQ(predicted.counts.adds, 0u);
  EXPECT_LT(predicted.size * 2, unpredicted.size) << predicted.size << " against " << unpredicted.size;

  const auto [code, moved] = rebuiltCode(100000, 16);
  const Made shifted = roundTrip(code, moved);
  const Made asBefore = roundTrip(code, moved, plain);
  EXPECT_EQ(shifted.counts.predictedAdds, 0u);
  EXPECT_EQ(shifted.size, asBefore.size);
}

// A rebuilt Windows program: its function table read entry by entry from the entries
// of the same functions is far smaller than as the differ matched it, and the adds
// that read its data stay plain among those with references predicted in its code.
TEST(Format2WriterTest, ARebuiltProgramsFunctionTableIsReadByFunction) {
  const testing::WindowsProgramPair pair = testing::rebuiltWindowsProgram(3000, 21);
  Tuning asMatched;
  asMatched.functionTableByFunction = false;
  Tuning predictedData;
  predictedData.plainAddsOutsideCode = false;
  const Made byFunction = roundTrip(pair.source, pair.target);
  const Made matched = roundTrip(pair.source, pair.target, asMatched);
  const Made predicted = roundTrip(pair.source, pair.target, predictedData);
  EXPECT_LT(byFunction.size * 10, matched.size * 9) << byFunction.size << " against " << matched.size;
  EXPECT_GT(byFunction.counts.predictedAdds, 0u);
  EXPECT_GT(byFunction.counts.adds, 0u);
  EXPECT_EQ(predicted.counts.adds, 0u);
}

// An add that would end inside a displacement (its high bytes unchanged) takes the
// rest of it, so that the add with references predicted finds the reference whole
// and predicts it; split, each call's changed low bytes stay as differences.
TEST(Format2WriterTest, AnAddTakesTheWholeDisplacement) {
  const auto [old, rebuilt] = callingCode(4000, 17);
  Tuning whole;
  whole.alignedTrialEvery = 0;
  Tuning split = whole;
  split.wholeReferences = false;
  const Made taken = roundTrip(old, rebuilt, whole);
  const Made parted = roundTrip(old, rebuilt, split);
  EXPECT_GT(taken.counts.predictedAdds, 1000u);
  EXPECT_EQ(taken.counts.copies, parted.counts.copies);
  EXPECT_LT(taken.size * 5, parted.size * 4) << taken.size << " against " << parted.size;
}

// New bytes that resemble nothing in the source stay literal: a difference against
// unrelated bytes would compress worse than the bytes themselves.
TEST(Format2WriterTest, NewBytesStayLiteral) {
  const Bytes source = randomBytes(100000, 9);
  const Bytes fresh = randomBytes(3000, 10);
  const Made made = roundTrip(source, concat({Bytes(source.begin(), source.begin() + 50000), fresh,
                                              Bytes(source.begin() + 50000, source.end())}));
  EXPECT_EQ(made.counts.literalBytes, fresh.size());
  EXPECT_EQ(made.counts.copiedBytes, source.size());
}

// A changed stretch between two copies at one shift becomes differences when a quarter
// or more of its bytes equal the source's there (a pointer table whose values moved
// keeps its high bytes), and stays literal below that (text translated in place, which
// matches the old text only by chance).
TEST(Format2WriterTest, AGapBecomesDifferencesWhenAQuarterOfItsBytesMatch) {
  const Bytes source = randomBytes(20000, 15);
  const struct {
    size_t equal;  // of the gap's 40 bytes, one every 40 / equal places
    bool literal;
  } cases[] = {{0, true}, {5, true}, {8, true}, {10, false}, {20, false}};
  for (const auto& c : cases) {
    Bytes target = source;
    for (size_t k = 0; k < 40; ++k) {
      const bool kept = c.equal > 0 && k % (40 / c.equal) == 40 / c.equal / 2;
      if (!kept) target[10000 + k] = static_cast<uint8_t>(source[10000 + k] ^ 0x5a);
    }
    const Made made = roundTrip(source, target);
    EXPECT_EQ(made.counts.literalBytes, c.literal ? 40u : 0u) << c.equal << " equal bytes";
    EXPECT_EQ(made.counts.addedBytes > 0, !c.literal) << c.equal << " equal bytes";
  }
}

// A few bytes of new text that the source holds far from where the copies go on (a
// word of a translated string found in another string, the NULs after a shorter text
// put in place) are literal bytes where they cost less there than the step: text
// about half a byte a byte, a run of NULs about a byte. Where the bytes are not text,
// or the step is short, the copy stays.
TEST(Format2WriterTest, ShortTextFromFarAwayIsLiteral) {
  const Bytes random = randomBytes(1600000, 16);
  const std::string_view around = "Nueva frase: el ";
  using namespace std::string_view_literals;
  const struct {
    const char* name;
    std::string_view bytes;  // empty: the source's own bytes there
    size_t from;             // where the source holds them
    bool literal;
  } cases[] = {
      {"text far away", "castillo", 1500000, true},  // 8 half bytes, a 4-byte step
      {"bytes far away", "", 1400000, false},
      {"text near", "dragones", 100200, false},  // a 2-byte step
      {"text less far away", "castillo", 900000, false},  // a 3-byte step
      {"padding less far away", ")\0\0\0\0\0\0\0\0\0\0\0"sv, 900000, true},  // 3 half bytes
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes source = random;
    std::copy(c.bytes.begin(), c.bytes.end(), source.begin() + static_cast<ptrdiff_t>(c.from));
    const size_t size = c.bytes.empty() ? 8 : c.bytes.size();
    Bytes phrase(around.begin(), around.end());
    phrase.insert(phrase.end(), source.begin() + static_cast<ptrdiff_t>(c.from),
                  source.begin() + static_cast<ptrdiff_t>(c.from + size));
    phrase.insert(phrase.end(), around.begin(), around.end());
    const Bytes target =
        concat({Bytes(source.begin(), source.begin() + 100000), phrase, Bytes(source.begin() + 100000, source.end())});
    const std::vector<DeltaStep> steps = {{true, 0, 0, 100000},
                                          {false, 0, 100000, around.size()},
                                          {true, c.from, 0, size},
                                          {false, 0, 100000 + around.size() + size, around.size()},
                                          {true, 100000, 0, source.size() - 100000}};
    const Made made = roundTripSteps(source, target, steps);
    EXPECT_EQ(made.counts.literalBytes, 2 * around.size() + (c.literal ? size : 0));
    EXPECT_EQ(made.counts.literals, c.literal ? 1u : 2u);
    Tuning keepCopies;
    keepCopies.textForFarSteps = false;
    EXPECT_EQ(roundTripSteps(source, target, steps, keepCopies).counts.literalBytes, 2 * around.size());
  }
}

// Each section is the smaller of the stream through our deflate and through LZMA2, so
// a body never grows by LZMA2; on rebuilt code and text LZMA2 wins where it should.
TEST(Format2WriterTest, EachSectionIsTheSmallerOfItsCoders) {
  const auto [old, rebuilt] = rebuiltCode(300000, 12);
  const Bytes some = randomBytes(20000, 13);
  const Bytes prose = [] {
    Bytes b;
    std::mt19937 random(14);
    const char* words[] = {"la ", "espada ", "del ", "rey ", "no ", "se ", "puede ", "usar ", "aquí. ", "¡Cuidado! "};
    while (b.size() < 60000) {
      const std::string_view w = words[random() % 10];
      b.insert(b.end(), w.begin(), w.end());
    }
    return b;
  }();
  const struct {
    const char* name;
    Bytes source;
    Bytes target;
  } cases[] = {
      {"both empty", {}, {}},
      {"one byte", text("a"), text("b")},
      {"rebuilt code", old, rebuilt},
      {"new text", some, concat({Bytes(some.begin(), some.begin() + 10000), prose, Bytes(some.begin() + 10000, some.end())})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<DeltaStep> steps =
        chooseSteps(findSharedRuns(c.source, c.target, DeltaTuning{}, {}, {}), c.target.size(), Tuning{}.choice);
    const BodyStreams streams = encodeBody(c.source, c.target, steps);
    const Bytes deflated = compressBody(streams, Tuning{}.compression, SectionCoders::deflateOnly);
    const Bytes smallest = compressBody(streams, Tuning{}.compression);
    EXPECT_LE(smallest.size(), deflated.size());
    // Section by section: each either the deflate one itself, or an LZMA2 one that is
    // smaller and decodes to the stream.
    size_t atDeflated = bodyPrefixSize;
    size_t atSmallest = bodyPrefixSize;
    size_t lzma2Sections = 0;
    for (size_t i = 0; i < streamCount; ++i) {
      const auto length = [](const Bytes& body, size_t k) {
        uint64_t v = 0;
        for (size_t j = 0; j < 8; ++j) v = (v << 8) | body[8 * k + j];
        return static_cast<size_t>(v);
      };
      const std::span<const uint8_t> deflateSection(deflated.data() + atDeflated, length(deflated, i));
      const std::span<const uint8_t> section(smallest.data() + atSmallest, length(smallest, i));
      atDeflated += deflateSection.size();
      atSmallest += section.size();
      EXPECT_EQ(sectionCoder(deflateSection), SectionCoder::zlib) << i;
      if (sectionCoder(section) == SectionCoder::zlib) {
        EXPECT_TRUE(std::equal(section.begin(), section.end(), deflateSection.begin(), deflateSection.end())) << i;
        continue;
      }
      ++lzma2Sections;
      EXPECT_LT(section.size(), deflateSection.size()) << i;
      EXPECT_TRUE(decodedSection(section) == streams.streams[i]) << i;
    }
    if (c.source.size() > 100000 || c.target.size() > 50000) {
      EXPECT_GT(lzma2Sections, 0u);
    }
  }
}

// The dictionary a section declares: the smallest that holds the stream, never more
// than the reader's limit, and the stream decodes whatever its size.
TEST(Format2WriterTest, Lzma2SectionsDeclareTheSmallestDictionary) {
  const struct {
    size_t size;
    uint8_t dictionaryByte;
  } cases[] = {
      {0, 0},  {1, 0},  {4096, 0}, {4097, 1}, {6144, 1}, {6145, 2}, {(1 << 19) - 1, 14}, {(1 << 19) + 1, 14},
      {(1 << 20) + 4096, 14},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    // Bytes that repeat every 3,000, with some change: matches at every distance.
    Bytes data(c.size);
    for (size_t i = 0; i < c.size; ++i) data[i] = static_cast<uint8_t>((i % 3000) * 7 + (i / 100000));
    const Bytes section = compressLzma2Section(data, Lzma2Tuning{});
    ASSERT_GE(section.size(), lzma2SectionHeaderSize + 1);
    EXPECT_EQ(section[0], lzma2SectionMarker);
    EXPECT_EQ(section[1], c.dictionaryByte);
    EXPECT_GE(lzma2DictionarySize(section[1]), std::min<uint64_t>(c.size, uint64_t{1} << 19));
    EXPECT_EQ(SectionDecoder(section).coder(), SectionCoder::lzma2);
    EXPECT_TRUE(decodedSection(section) == data);
  }
}

// The body made from the runs, its steps walked one at a time, is the one made from the
// steps chooseSteps holds: on rebuilt code (which tries the aligned body too), on text
// moved among copies, and on a file of very many tiny changes.
TEST(Format2WriterTest, TheBodyFromTheRunsIsTheBodyFromTheirSteps) {
  const auto [old, rebuilt] = rebuiltCode(300000, 21);
  const Bytes some = randomBytes(200000, 22);
  Bytes translated;
  for (size_t at = 0; at + 2000 <= some.size(); at += 2000) {
    translated.insert(translated.end(), some.begin() + static_cast<ptrdiff_t>(at),
                      some.begin() + static_cast<ptrdiff_t>(at + 1900));
    const std::string word = "texto " + std::to_string(at % 7) + " ";
    translated.insert(translated.end(), word.begin(), word.end());
  }
  Bytes dense = some;
  for (size_t i = 9; i < dense.size(); i += 10) dense[i] ^= 0x5A;
  const struct {
    const char* name;
    const Bytes& source;
    const Bytes& target;
  } cases[] = {{"rebuilt code", old, rebuilt}, {"text moved", some, translated}, {"dense changes", some, dense}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<SharedRun> runs = findSharedRuns(c.source, c.target);
    for (const Tuning& tuning : {Tuning{}, alignedTuning({})}) {
      const std::vector<DeltaStep> steps = chooseSteps(runs, c.target.size(), tuning.choice);
      EXPECT_TRUE(encodeBody(c.source, c.target, runs, tuning).streams ==
                  encodeBody(c.source, c.target, steps, tuning).streams);
      EXPECT_TRUE(chooseBody(c.source, c.target, runs, tuning) == chooseBody(c.source, c.target, steps, tuning));
    }
  }
}

TEST(Format2WriterTest, TheSamePatchOnAnyNumberOfCores) {
  const auto [old, rebuilt] = rebuiltCode(1 << 20, 11);
  Tuning tuning;
  tuning.compression.blockSize = 2048;  // streams of many parts
  std::vector<Bytes> patches;
  for (const size_t cores : {1, 2, 3, 8}) {
    workerThreadsOverride = cores;
    auto container = buildContainer(old, rebuilt, DeltaTuning{}, tuning, {}, {});
    ASSERT_TRUE(container.ok());
    patches.push_back(std::move(*container));
  }
  workerThreadsOverride = 0;
  for (size_t i = 1; i < patches.size(); ++i) EXPECT_TRUE(patches[i] == patches[0]) << i;
}

}  // namespace
}  // namespace quillmere::format2
