// The engine on version-2 bodies: what each operation means, and every way a body can
// be damaged, each ending with "este parche está dañado" or the final check.
#include <gtest/gtest.h>
#include <cstdio>
#include <span>

#include "patcher/patch/apply.h"
#include "patcher/patch/format2/reader.h"
#include "patcher/patch/source_window.h"
#include "patcher/platform/path.h"
#include "tests/support/container_builder.h"
#include "tests/support/temp_dir.h"
#include "tools/qlpatch/format2/section_encoder.h"

namespace quillmere::format2 {
namespace {

using testing::format2::Body;
using testing::bytesOf;
using testing::ByteVector;
using testing::format2::containerFor;
using testing::TempDir;

// Twenty bytes whose values tell their offsets: digit n is at n, a is at 10, and j, the last, is
// at 19.
constexpr std::string_view source = "0123456789abcdefghij";
const std::string damaged = "este parche está dañado";
const std::string failedCheck = "el juego parcheado no ha superado la comprobación final";

// The target sets the size and digest in the header even where applying fails. A question mark in
// it stands for a byte that the body asks for but cannot deliver: copy(15, 6) finds only fghij,
// and the promised fghij? leaves room for the sixth byte, so that the damage and not the size ends
// the run.
struct Apply2Case {
  const char* name;
  ByteVector body;
  std::string target;  // what the header promises
  std::string error;   // "" for success
};

ByteVector compressed(std::string_view bytes) { return testing::zlibCompress(bytesOf(bytes)); }

// A section is a marker byte, a dictionary byte and then the LZMA2 chunks, so in the cases below
// s[1] is the dictionary byte and s[2] the first chunk's control byte.
ByteVector lzma2(const ByteVector& bytes) { return compressLzma2Section(bytes, Lzma2Tuning{}); }

// The body's six streams, each as an LZMA2 section (`withLzma2`) or a zlib stream, and
// `change` applied to the given stream's section.
template <typename Change>
ByteVector sectionsOf(const Body& body, std::initializer_list<Body::Stream> withLzma2, Body::Stream changed,
                      Change change) {
  std::vector<ByteVector> parts;
  for (int k = 0; k < Body::count; ++k) {
    const auto stream = static_cast<Body::Stream>(k);
    const bool isLzma2 = std::find(withLzma2.begin(), withLzma2.end(), stream) != withLzma2.end();
    parts.push_back(isLzma2 ? lzma2(body.stream(stream)) : testing::zlibCompress(body.stream(stream)));
    // The change comes after compression and before Body::sections() writes the lengths, so the
    // directory agrees with the changed section and the damage has to be found in the section
    // itself.
    if (stream == changed) change(parts.back());
  }
  return Body::sections(parts);
}

constexpr std::initializer_list<Body::Stream> allStreams = {Body::kinds, Body::copyLengths, Body::steps,
                                                             Body::literalLengths, Body::differences,
                                                             Body::literals};
void unchanged(ByteVector&) {}

class Apply2Test : public ::testing::Test {
 protected:
  void SetUp() override { testing::writeFile(sourcePath, source); }

  // parseHeader() looks only at the length and the magic, so a damaged body gets through it and
  // apply() has to tell the damage. The header's body is a view into the container, which must
  // live until apply() returns.
  Result<void> applyContainer(const ByteVector& container) {
    auto header = parseHeader(container);
    EXPECT_TRUE(header.ok());
    EXPECT_EQ(header->version, FormatVersion::two);
    return apply(realFileSystem(), sourcePath, outputPath, *header);
  }

  // `whole` applies to `target`, and every cut of it past the header is damaged.
  void expectEveryCutDamaged(const ByteVector& whole, const std::string& target) {
    ASSERT_TRUE(applyContainer(whole).ok());
    ASSERT_EQ(testing::readFile(outputPath), bytesOf(target));
    // Shorter cuts would fail in parseHeader(), which applyContainer() expects to succeed. Below
    // 88 + 48 = 136 bytes a cut hits the directory of section lengths; from there on, the lengths
    // add up to more than is left.
    for (size_t length = containerHeaderSize; length < whole.size(); ++length) {
      SCOPED_TRACE(length);
      auto applied = applyContainer(ByteVector(whole.begin(), whole.begin() + static_cast<ptrdiff_t>(length)));
      ASSERT_FALSE(applied.ok());
      EXPECT_TRUE(applied.error().is(errPatchDamaged())) << applied.error().message();
    }
  }

  // Each body under a header promising its target over `from` (the source file's
  // bytes): applied to exactly that, or failing with its error, and never writing past
  // the promised size.
  void applyEach(std::span<const Apply2Case> cases, std::string_view from = source) {
    for (const Apply2Case& c : cases) {
      SCOPED_TRACE(c.name);
      const ByteVector container = testing::format2::makeContainer(testing::digestOf(from), from.size(),
                                                           testing::digestOf(c.target), c.target.size(), c.body);
      auto applied = applyContainer(container);
      if (c.error.empty()) {
        ASSERT_TRUE(applied.ok()) << applied.error().message();
        EXPECT_EQ(testing::readFile(outputPath), bytesOf(c.target));
      } else {
        ASSERT_FALSE(applied.ok());
        EXPECT_EQ(applied.error().message(), c.error);
        if (c.error == damaged) {
          EXPECT_TRUE(applied.error().is(errPatchDamaged()));
        }
        EXPECT_LE(testing::readFile(outputPath).size(), c.target.size());
      }
    }
  }

  // Declared before the paths, since members are initialised in order and both paths are built
  // from it.
  TempDir dir;
  std::string sourcePath = dir / "Quillmere.exe";
  std::string outputPath = dir / "Quillmere.exe.patching";
};

TEST_F(Apply2Test, Bodies) {
  // The base for the damaged directories. Its first eight bytes are the length of the kinds
  // section, big-endian: adding 1 to byte 7 makes the sections longer than the body, a byte added
  // at the end makes them shorter than it, and eight 0xFF give 2^64 - 1, which would wrap a sum of
  // lengths.
  const ByteVector sound = Body().literal("ab").end().body();
  const ByteVector emptyStream = compressed("");
  // A step is signed and counts from the end of the last copy or add; a literal leaves that
  // position alone. So copy(0, 4) and then copy(6, 10) reads from 10, and copy(15, 5), copy(-20,
  // 3), copy(-2, 3) read from 15, 0 and 1. In the add, i (0x69) plus 0xA0 is 0x109 and gives 0x09.
  // A number holds seven bits a byte, lowest first, with the top bit set while more follow: 0x81,
  // seven 0x80 and 0x00 spell 1 in nine bytes, the longest form accepted.
  const Apply2Case cases[] = {
      // What the operations mean.
      {"copy, literal, copy after a step forward",
       Body().copy(0, 4).literal("-es-").copy(6, 10).end().body(), "0123-es-abcdefghij", ""},
      {"steps back, to the start and into the copy before",
       Body().copy(15, 5).copy(-20, 3).copy(-2, 3).end().body(), "fghij012123", ""},
      {"add: each byte plus its difference, mod 256",
       Body().add(0, "\x01\x01\x01\x01").add(14, std::string_view("\xA0\x00", 2)).end().body(),
       std::string("1234") + "\x09" + "j", ""},
      {"a copy up to the source's last byte", Body().copy(19, 1).end().body(), "j", ""},
      {"empty output", Body().end().body(), "", ""},
      {"a number in nine bytes",
       Body().bytes(Body::kinds, "\x02").bytes(Body::literalLengths, "\x81\x80\x80\x80\x80\x80\x80\x80")
           .bytes(Body::literalLengths, std::string_view("\0", 1)).bytes(Body::literals, "z").end().body(),
       "z", ""},
      // Operands out of range.
      {"copy past the end", Body().copy(15, 6).end().body(), "fghij?", damaged},
      {"copy starting past the end", Body().copy(21, 1).end().body(), "?", damaged},
      {"copy starting at the end", Body().copy(20, 1).end().body(), "?", damaged},
      {"step back before the start", Body().copy(-1, 1).end().body(), "?", damaged},
      {"step back past the start after a copy", Body().copy(2, 2).copy(-5, 1).end().body(), "23?", damaged},
      {"step of 2^62 forward", Body().copy(int64_t{1} << 62, 1).end().body(), "?", damaged},
      {"a copy of 2^62 bytes", Body().copy(0, uint64_t{1} << 62).end().body(), "?", damaged},
      {"add past the end", Body().add(18, std::string_view("\0\0\0", 3)).end().body(), "ij?", damaged},
      {"copy of no bytes", Body().copy(0, 0).end().body(), "", damaged},
      {"literal of no bytes", Body().literal("").end().body(), "", damaged},
      {"an undefined kind", Body().literal("x").bytes(Body::kinds, "\x05").body(), "x", damaged},
      {"a kind of 255", Body().bytes(Body::kinds, "\xFF").end().body(), "", damaged},
      {"a number of ten bytes",
       Body().bytes(Body::kinds, "\x02").bytes(Body::literalLengths, "\x81\x80\x80\x80\x80\x80\x80\x80\x80")
           .bytes(Body::literalLengths, std::string_view("\0", 1)).bytes(Body::literals, "z").end().body(),
       "z", damaged},
      {"a length cut short", Body().bytes(Body::kinds, "\x02").bytes(Body::literalLengths, "\x82").end().body(),
       "", damaged},
      {"a step cut short",
       Body().bytes(Body::kinds, std::string_view("\0", 1)).number(Body::copyLengths, 1)
           .bytes(Body::steps, "\x82").end().body(), "", damaged},
      {"a copy without its step",
       Body().bytes(Body::kinds, std::string_view("\0", 1)).number(Body::copyLengths, 1).end().body(), "", damaged},
      {"a copy without its length", Body().bytes(Body::kinds, std::string_view("\0", 1)).end().body(), "", damaged},
      // Streams that do not hold what the kinds need, or hold more.
      {"no end", Body().literal("ab").body(), "ab", damaged},
      {"no kinds at all", Body().body(), "", damaged},
      {"a literal longer than the literal bytes",
       Body().bytes(Body::kinds, "\x02").number(Body::literalLengths, 5).bytes(Body::literals, "abc").end().body(),
       "abc??", damaged},
      {"an add longer than the differences",
       Body().bytes(Body::kinds, "\x01").number(Body::copyLengths, 3).number(Body::steps, 0)
           .bytes(Body::differences, "\x01").end().body(), "1??", damaged},
      {"differences left over", Body().end().bytes(Body::differences, "\x01").body(), "", damaged},
      {"literal bytes left over", Body().literal("a").bytes(Body::literals, "b").end().body(), "a", damaged},
      {"a length left over", Body().end().number(Body::literalLengths, 1).body(), "", damaged},
      {"a step left over", Body().copy(0, 1).number(Body::steps, 0).end().body(), "0", damaged},
      {"kinds left over after the end", Body().end().literal("a").body(), "", damaged},
      {"bytes after a zlib stream in its section",
       [] {
         const Body body = Body().literal("abc").end();
         std::vector<ByteVector> parts;
         for (auto k : {Body::kinds, Body::copyLengths, Body::steps, Body::literalLengths, Body::differences,
                        Body::literals}) {
           parts.push_back(testing::zlibCompress(body.stream(k)));
         }
         // The differences stream is empty here and no operation reads it, but its section still
         // has to end where its zlib stream does. The byte is added before the lengths are
         // written, so the directory itself is right.
         parts[Body::differences].push_back(0);
         return Body::sections(parts);
       }(),
       "abc", damaged},
      // Sections that do not fit the body.
      {"no section lengths", ByteVector(), "", damaged},
      {"section lengths cut short", ByteVector(47, 0), "", damaged},
      {"sections longer than the body",
       [&] { ByteVector b = sound; b[7] += 1; return b; }(), "ab", damaged},
      {"sections shorter than the body", [&] { ByteVector b = sound; b.push_back(0); return b; }(), "ab", damaged},
      {"a section length of 2^64-1", [&] { ByteVector b = sound; for (int i = 0; i < 8; ++i) b[i] = 0xFF; return b; }(),
       "ab", damaged},
      {"a corrupt kinds stream",
       Body::sections({bytesOf("garbage!"), emptyStream, emptyStream, emptyStream, emptyStream, emptyStream}), "",
       damaged},
      {"an empty kinds stream",
       Body::sections({ByteVector(), emptyStream, emptyStream, emptyStream, emptyStream, emptyStream}), "", damaged},
      {"a corrupt literals stream",
       [] {
         const Body body = Body().literal("abc").end();
         std::vector<ByteVector> parts;
         for (auto k : {Body::kinds, Body::copyLengths, Body::steps, Body::literalLengths, Body::differences}) {
           parts.push_back(testing::zlibCompress(body.stream(k)));
         }
         ByteVector literals = testing::zlibCompress(body.stream(Body::literals));
         // A zlib stream ends with its Adler-32. The three literal bytes still decompress to the
         // right values, so the damage shows only when the stream is read to its end.
         literals[literals.size() - 1] ^= 1;  // its checksum
         parts.push_back(literals);
         return Body::sections(parts);
       }(),
       "abc", damaged},
      // Outputs that cannot match the header.
      {"longer than promised", Body().copy(0, 5).end().body(), "0123", failedCheck},
      {"a literal longer than all of the output", Body().bytes(Body::kinds, "\x02").number(Body::literalLengths, uint64_t{1} << 62).end().body(), "",
       failedCheck},
      {"shorter than promised", Body().copy(0, 3).end().body(), "0123", failedCheck},
      {"other bytes than promised", Body().copy(0, 4).end().body(), "0124", failedCheck},
  };
  // Which error a case ends with depends on the order of the checks. A copy of 2^62 bytes runs
  // past the source and is damage, though it would also overrun the output; a literal of 2^62
  // bytes overruns the promised size and fails the final check, though its literal bytes are
  // missing too.
  applyEach(cases);
}

// Sections written with LZMA2 instead of zlib: the same meaning, and every way such a
// section can be damaged.
TEST_F(Apply2Test, Lzma2Sections) {
  // Copy, literal, add and end together put bytes in all six streams. The add starts at 4 + 6 = 10
  // and turns ab into bc; the last copy starts at 12 + 2 = 14 and gives ef.
  const Body body = Body().copy(0, 4).literal("-es-").add(6, "\x01\x01").copy(2, 2).end();
  const std::string target = "0123-es-bcef";
  // Bytes that repeat 5,000 bytes on: a match reaches farther back than a 4 KiB
  // dictionary holds.
  ByteVector far(5000);
  for (size_t i = 0; i < far.size(); ++i) far[i] = static_cast<uint8_t>((i * 2654435761u) >> 13);
  far.insert(far.end(), far.begin(), far.begin() + 5000);
  const Body farBody = Body().literal(std::string_view(reinterpret_cast<const char*>(far.data()), far.size())).end();
  const std::string farTarget(far.begin(), far.end());
  // An LZMA2 stream ends with a zero control byte. Without it the literal bytes are still all
  // there, so the decoder must ask for the end and not just for enough bytes.
  const auto lastByteDropped = [](ByteVector& section) { section.pop_back(); };
  // Dictionary byte 0 declares 4 KiB, 14 declares 512 KiB and 15 would be 768 KiB. The case of the
  // match too far back changes only the declared size, so the data would decode with a larger
  // window and the declared limit itself has to be enforced. Control byte 0x03 is undefined; 0x02
  // is a stored chunk that keeps the dictionary, which cannot come first, as there is none yet to
  // keep.
  const Apply2Case cases[] = {
      {"every stream LZMA2", sectionsOf(body, allStreams, Body::kinds, unchanged), target, ""},
      {"LZMA2 and zlib mixed", sectionsOf(body, {Body::steps, Body::literals}, Body::kinds, unchanged), target, ""},
      {"the largest dictionary, for a few bytes",
       sectionsOf(body, allStreams, Body::literals, [](ByteVector& s) { s[1] = lzma2LargestDictionaryByte; }), target,
       ""},
      {"a match 5,000 bytes back, in the dictionary that holds the stream", sectionsOf(farBody, allStreams, Body::kinds, unchanged),
       farTarget, ""},
      // The header.
      {"a dictionary above 512 KiB",
       sectionsOf(body, allStreams, Body::literals, [](ByteVector& s) { s[1] = lzma2LargestDictionaryByte + 1; }),
       target, damaged},
      {"an undefined dictionary byte",
       sectionsOf(body, allStreams, Body::literals, [](ByteVector& s) { s[1] = 0xFF; }), target, damaged},
      {"the marker alone", sectionsOf(body, allStreams, Body::kinds, [](ByteVector& s) { s.resize(1); }), target,
       damaged},
      {"a match farther back than the declared dictionary",
       sectionsOf(farBody, allStreams, Body::literals, [](ByteVector& s) { s[1] = 0; }), farTarget, damaged},
      // The data.
      {"an undefined chunk", sectionsOf(body, allStreams, Body::kinds, [](ByteVector& s) { s[2] = 0x03; }), target,
       damaged},
      {"a first chunk that does not reset the dictionary",
       sectionsOf(body, allStreams, Body::literals, [](ByteVector& s) { s[2] = 0x02; }), target, damaged},
      {"an LZMA2 section holding no stream at all",
       sectionsOf(body, allStreams, Body::literals, [](ByteVector& s) { s.resize(lzma2SectionHeaderSize); }),
       target, damaged},
      // Cut short, or followed by bytes.
      {"no end marker", sectionsOf(body, allStreams, Body::literals, lastByteDropped), target, damaged},
      {"kinds cut in the middle",
       sectionsOf(body, allStreams, Body::kinds, [](ByteVector& s) { s.resize(s.size() / 2 + 1); }), target, damaged},
      {"a byte after the end marker",
       sectionsOf(body, allStreams, Body::differences, [](ByteVector& s) { s.push_back(0); }), target, damaged},
      {"a second stream after the end marker",
       sectionsOf(body, allStreams, Body::steps, [](ByteVector& s) {
         const ByteVector again = lzma2(ByteVector{0});
         // Skips the second section's marker and dictionary byte, so that bare chunks follow the
         // end marker: a complete second stream, which must count as bytes left over and not as
         // more steps.
         s.insert(s.end(), again.begin() + lzma2SectionHeaderSize, again.end());
       }), target, damaged},
      // What the streams hold.
      {"literal bytes ending before the literal needs them",
       sectionsOf(Body().bytes(Body::kinds, "\x02").number(Body::literalLengths, 3).bytes(Body::literals, "ab").end(),
                  allStreams, Body::kinds, unchanged),
       "ab?", damaged},
      {"a step left over",
       sectionsOf(Body().copy(0, 1).number(Body::steps, 0).end(), allStreams, Body::kinds, unchanged), "0",
       damaged},
      {"differences left over",
       sectionsOf(Body().end().bytes(Body::differences, "\x01"), allStreams, Body::kinds, unchanged), "", damaged},
  };
  applyEach(cases);
}

TEST_F(Apply2Test, EveryCutOfASoundLzma2ContainerIsDamaged) {
  const std::string target = "01-un texto-2346fghij0123";
  // After 01 and the literal, the add reads 2345 from offset 2 and gives 2346. The next copy steps
  // 9 on from 6 to 15 for fghij, and the last goes 20 back from 20 to 0 for 0123.
  const Body body = Body().copy(0, 2).literal("-un texto-").add(0, std::string_view("\0\0\0\x01", 4)).copy(9, 5).copy(-20, 4).end();
  const ByteVector whole = testing::format2::makeContainer(testing::digestOf(source), source.size(), testing::digestOf(target),
                                                   target.size(), sectionsOf(body, allStreams, Body::kinds, unchanged));
  expectEveryCutDamaged(whole, target);
}

// The example in FORMAT.md, stream by stream.
TEST_F(Apply2Test, TheFormatsExample) {
  testing::writeFile(sourcePath, std::string_view("0123456789"));
  // Written as raw bytes and not through copy() or add(), so the encoding itself is tested. Two
  // bytes from 0 give 01, the literal gives -x-, and four bytes from 2 with differences 0, 0, 1, 1
  // turn 2345 into 2356. The explicit lengths keep the zero bytes, where a plain literal would be
  // taken to end.
  const Body body = Body()
                         .bytes(Body::kinds, std::string_view("\x00\x02\x01\x03", 4))
                         .bytes(Body::copyLengths, "\x02\x04")
                         .bytes(Body::steps, std::string_view("\x00\x00", 2))
                         .bytes(Body::literalLengths, "\x03")
                         .bytes(Body::differences, std::string_view("\x00\x00\x01\x01", 4))
                         .bytes(Body::literals, "\x2D\x78\x2D");
  auto applied = applyContainer(containerFor("0123456789", "01-x-2356", body));
  ASSERT_TRUE(applied.ok()) << applied.error().message();
  EXPECT_EQ(testing::readFile(outputPath), bytesOf("01-x-2356"));
}

// Adds with references predicted over two calls, E8 10 00 00 00 and E8 0C 00 00 00:
// the first add changes the first call's displacement to 0x20 (the tables are empty,
// so 0x10 is predicted); the second, over the same call 5 bytes later, is predicted
// from the exact table (0x1B: the same target); the third, over the second call,
// from the page table (the target 22 moved as 21 did: 0x17); the fourth reads only
// the first call's displacement, opened by the E8 before the add (0x12). The same
// streams as plain adds mean other bytes.
TEST_F(Apply2Test, AddsWithReferencesPredicted) {
  // A call's displacement counts from the end of its five bytes, so the two targets are 5 + 0x10 =
  // 21 and 10 + 0x0C = 22.
  const std::string_view calls("\xE8\x10\x00\x00\x00\xE8\x0C\x00\x00\x00", 10);
  testing::writeFile(sourcePath, calls);
  // The first call now reaches 5 + 0x20 = 37, the second 10 + 0x1B = 37 and the third 15 + 0x17 =
  // 38. The bare displacement ends at 19 and reaches 19 + 0x12 = 37. So 21 has moved to 37 and 22
  // to 38, both by 16.
  const std::string predicted("\xE8\x20\x00\x00\x00\xE8\x1B\x00\x00\x00\xE8\x17\x00\x00\x00\x12\x00\x00\x00", 19);
  const std::string plain("\xE8\x20\x00\x00\x00\xE8\x10\x00\x00\x00\xE8\x0C\x00\x00\x00\x10\x00\x00\x00", 19);
  // The four adds take 5 + 5 + 5 + 4 = 19 differences, so 18 is one short and 20 leaves one over.
  const auto adds = [](char kind, size_t differences) {
    std::string d(differences, '\0');
    // Raises the low byte of the first displacement from 0x10 to 0x20. The other differences are
    // zero, so any later change in the output has to come from prediction.
    d[1] = '\x10';
    // Steps are stored with the sign in the lowest bit: 2n for n forward, 2n - 1 for n back. So
    // 0x09 is 5 back, from 5 to 0, and 0x11 is 9 back, from 10 to 1.
    return Body()
        .bytes(Body::kinds, std::string(4, kind) + '\x03')
        .bytes(Body::copyLengths, "\x05\x05\x05\x04")
        .bytes(Body::steps, std::string_view("\x00\x09\x00\x11", 4))  // to 0, back to 0, on to 5, back to 1
        .bytes(Body::differences, d)
        .body();
  };
  const Apply2Case cases[] = {
      {"predicted", adds('\x04', 19), predicted, ""},
      {"as plain adds", adds('\x01', 19), plain, ""},
      {"plain adds do not predict", adds('\x01', 19), predicted, failedCheck},
      {"differences cut short", adds('\x04', 18), predicted, damaged},
      {"differences left over", adds('\x04', 20), predicted, damaged},
  };
  applyEach(cases, calls);
}

TEST_F(Apply2Test, EveryCutOfASoundContainerIsDamaged) {
  const std::string target = "01-un texto-2346fghij0123";
  const Body body = Body().copy(0, 2).literal("-un texto-").add(0, std::string_view("\0\0\0\x01", 4)).copy(9, 5).copy(-20, 4).end();
  const ByteVector whole = containerFor(source, target, body);
  expectEveryCutDamaged(whole, target);
}

TEST_F(Apply2Test, ASourceOfAnotherSizeThanTheHeaderSaysIsDamaged) {
  // The header's source size bounds the copies, so a header that does not give the
  // source's real size is a damaged patch, told before the output is made (it once
  // ended with a bare "EOF" where the bytes ran out).
  const std::string target = "0123456789abcdefghijXY";
  for (const uint64_t said : {uint64_t{30}, uint64_t{source.size() - 1}}) {
    SCOPED_TRACE(said);
    (void)std::remove(outputPath.c_str());
    // The copy of 19 bytes fits the real source of 20 and both stated sizes, and with the 3
    // literal bytes it makes the promised 22, so the stated source size is the only ground for
    // calling the patch damaged.
    const ByteVector container = testing::format2::makeContainer(testing::digestOf(source), said, testing::digestOf(target),
                                                         target.size(), Body().copy(0, 19).literal("XYZ").end().body());
    auto applied = applyContainer(container);
    ASSERT_FALSE(applied.ok());
    EXPECT_TRUE(applied.error().is(errPatchDamaged())) << applied.error().message();
    EXPECT_FALSE(testing::exists(outputPath));
  }
}

TEST_F(Apply2Test, LargeOutputsCrossTheWindowAndBufferBoundaries) {
  // 3 MiB of source read at scattered places, with copies and adds of every size
  // around the window's blocks and the output buffer.
  std::string big(3 << 20, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 2654435761u) >> 13);
  testing::writeFile(sourcePath, big);
  Body body;
  std::string target;
  uint64_t cursor = 0;
  const uint64_t block = SourceWindow::blockSize;
  // Offset and length of each piece. The second crosses the first block boundary, from 3 bytes
  // before it to 4 after; the fourth and the seventh end exactly at the source's last byte. A
  // piece has to lie inside the 3 MiB, or substr() would cut it short and the target would not
  // match the stated length.
  const std::pair<uint64_t, uint64_t> pieces[] = {{0, 10},          {block - 3, 7},       {5, block + 1},
                                                  {2 << 20, 1 << 20}, {block * 3 + 1, 2 * block}, {100, 1},
                                                  {big.size() - 9, 9}, {7, (1 << 20) + 5}};
  int kind = 0;
  for (const auto& [offset, length] : pieces) {
    // Negative where a piece starts before the end of the last one, as the fifth does once the
    // fourth has read to the end of the source.
    const int64_t step = static_cast<int64_t>(offset) - static_cast<int64_t>(cursor);
    std::string piece = big.substr(offset, length);
    if (kind++ % 2 == 0) {
      body.copy(step, length);
    } else {
      std::string differences(length, '\0');
      // The differences run from 0 to 6 and start again, so taking them even one place off gives
      // other bytes.
      for (size_t i = 0; i < length; ++i) differences[i] = static_cast<char>(i % 7);
      for (size_t i = 0; i < length; ++i) piece[i] = static_cast<char>(piece[i] + differences[i]);
      body.add(step, differences);
    }
    target += piece;
    cursor = offset + length;
  }
  body.literal("fin").end();
  target += "fin";
  auto applied = applyContainer(testing::format2::makeContainer(testing::digestOf(big), big.size(), testing::digestOf(target),
                                                        target.size(), body.body()));
  ASSERT_TRUE(applied.ok()) << applied.error().message();
  EXPECT_EQ(testing::readFile(outputPath), bytesOf(target));
}

}  // namespace
}  // namespace quillmere::format2
