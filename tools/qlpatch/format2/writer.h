// Writing a version-2 container ("QLPATCH2", FORMAT.md beside the engine): the runs
// the differ finds become copies, copies that add a difference to the source bytes,
// and literal bytes, in six streams (one per kind of field) compressed each on its own.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "patcher/patch/format2/reader.h"
#include "patcher/platform/result.h"
#include "tools/qlpatch/make/container_header.h"
#include "tools/qlpatch/make/differ.h"
#include "tools/qlpatch/deflate/optimal_deflate.h"
#include "tools/qlpatch/format2/section_encoder.h"

namespace quillmere::format2 {

struct Tuning {
  // How the differ's runs become steps before they are turned into operations: every
  // run is kept, since a copy that continues the one before costs a couple of bytes.
  StepChoice choice = {0, true};
  // Inside stretches copied at one shift, a run of at least this many equal bytes is
  // a plain copy; shorter ones stay in the copy with differences, as zero differences.
  // Measured with deflate first (the rebuilt library pair: 3,262,441 bytes at 8,
  // 3,238,617 at 32, 3,172,761 at 64, 3,421,564 with no plain copies inside), then
  // with LZMA2 sections, where a run of zeros in the differences costs more than the
  // operations around a plain copy: the repointed PE translation pair 245,113 bytes at
  // 8, 245,256 at 16, 245,612 at 24, 246,687 at 32, 251,067 at 48, 253,223 at 64,
  // 254,935 at 128 (the translation-like pairs within 0.1 % either way; rebuilt code
  // takes the aligned body, whose own setting this is not). With a quarter of a gap's
  // bytes equal (below): 244,341 at 16, 244,658 at 24, 245,737 at 32, 252,284 at 64,
  // and the 64 MiB / 512 MiB pairs 88,440 / 191,416, 88,387 / 191,298, 88,385 /
  // 191,273 and 88,382 / -. With references predicted and taken whole (below), the
  // repointed pair 229,978 bytes at 4, 230,224 at 8, 230,191 at 16, 230,184 at 24,
  // 230,395 at 32.
  uint64_t exactRun = 24;
  // Literal bytes next to a copy are taken into it, with differences, as far as more
  // than half of them equal the source's at the copy's shift (pointer tables whose
  // values all moved, code whose displacements changed).
  bool extendCopies = true;
  // Literal bytes between two copies at one shift, at most this many, become
  // differences when at least sameShiftGapEighths eighths of them equal the source's
  // there (up to 8, whatever they are): they cost less than a literal's operation and
  // the second copy's (the rebuilt library pair, at an exact run of 64 and an eighth:
  // 3,253,592 bytes up to 32, 3,197,167 up to 64, 3,180,045 up to 128, 3,172,761 up
  // to 256; the 64 MiB pair the same at each).
  uint64_t sameShiftGap = 256;
  // A quarter: pointer tables whose values moved keep a quarter or more of their bytes
  // (the high ones), text translated in place mostly does not, and costs less as
  // literal bytes than as differences. The repointed PE translation pair at an exact
  // run of 24: 245,612 bytes at an eighth, 244,658 at a quarter, 245,128 at three
  // eighths, 245,280 at a half (the 64 MiB pair 88,458, 88,387, 88,387, 88,387).
  uint64_t sameShiftGapEighths = 2;
  // A copy that lies at another shift than the stretch before it joins that stretch,
  // as differences, when the stretch's shift gives all but at most this many of its
  // bytes (0: only short copies that mostly match there).
  uint64_t keepShiftMargin = 0;
  // Literal bytes go on at the shift of the copy before them, as differences: short
  // runs always, longer ones where their differences are more concentrated than their
  // bytes (0 literal bytes are left in code that was rebuilt; text moved in among
  // copies from elsewhere stays literal without it).
  bool absorbLiterals = false;
  // An absorbed literal run between copies at two shifts goes at the first one up to
  // the point where the second gets more of its bytes right, and at the second after
  // (the rebuilt library pair's aligned body: 2,131,643 -> 2,049,407 bytes, deflate
  // alone 2,879,307 -> 2,782,238). Split where it gets at least 4 more bytes right;
  // with LZMA2 at preset 9e per stream, 2,137,568 bytes unsplit, and split from 1, 2,
  // 4, 6, 8, 10 and 12 more bytes 2,148,816, 2,088,057, 2,057,960, 2,057,905,
  // 2,055,172, 2,054,176 and 2,134,887.
  bool splitAbsorbed = false;
  // Short copies that jump far take the same bytes from nearer the previous copy's
  // end where they lie there too, this many bytes away at most (0: not looked for).
  // The 512 MiB translation-like pair: 209,876 bytes without, 201,395 at 128 KiB,
  // 200,779 at 256 KiB, 200,002 at 1 MiB, but 0.41, 0.93, 1.18 and 2.92 s for the
  // streams; the 64 MiB pair 96,919, 93,667, 93,530 and 93,456 bytes.
  uint64_t nearSearchRadius = uint64_t{256} << 10;
  // A short stretch of text copied at a shift far from the copy's before becomes
  // literal bytes where it would cost no more there than its step's number, at half a
  // byte a character and a byte a run of NULs: a translated string's fragments found
  // in other strings, and the NULs after a shorter text put in place, cost more as a
  // step there and one back. The repointed PE translation pair 244,658 -> 243,011
  // bytes, the 64 MiB / 512 MiB pairs 88,387 -> 88,280 / 191,298 -> 190,977. Tried:
  // half a byte for NULs too, 243,559 / 88,279 / 190,973; estimated on the first two
  // pairs, any bytes as text, 1,075 less / 148 more, text at a third of a byte a
  // byte, 1,422 less / 942 more, a run of NULs at half a byte or two bytes, 7 less /
  // 30 more and 165 more / the same. Not in the aligned body: the adjacent PE
  // releases would grow by 475 bytes there. With references predicted (before
  // wholeReferences): 236,647 -> 235,068 bytes on the repointed pair.
  bool textForFarSteps = true;
  // Each stream is compressed with our deflate at this many passes.
  OptimalDeflateTuning compression = {1 << 16, 64, 6};
  // Where the body holds a literal run every this many target bytes or more often
  // (rebuilt code rather than a translation), a second body is made with
  // alignedTuning()'s settings as well and the smaller is kept (0: never). Each body
  // costs a compression: a translation, whose literal runs are far apart, makes one.
  uint64_t alignedTrialEvery = 8192;
  // The adds become adds with references predicted where that leaves fewer
  // differences that are not zero (rebuilt code, text moved and its references
  // rewritten; see predictReferences).
  bool predictReferences = true;
  // With predictReferences, an add that would end inside a displacement (its high
  // bytes unchanged: a string moved a few MiB, code a few bytes) takes the rest of it
  // from the plain copy after, so that the add finds the reference whole and predicts
  // it; where nothing is predicted then, the adds are made again without. The
  // repointed PE translation pair 235,068 -> 230,184 bytes (differences 34,161 ->
  // 29,161), the adjacent PE releases 925,588 -> 924,427, the rebuilt library
  // 695,629 -> 694,637; the translation-like pairs unchanged.
  bool wholeReferences = true;
};

// `tuning` with the settings that follow the source's alignment through rebuilt code,
// as far as its bytes mostly agree: long adds with few plain copies inside, copies at
// another shift that differ little there, literal bytes taken in as differences. The
// rebuilt library pair (LZMA2 estimate, preset 9e, per stream): 2,661,926 bytes with
// the defaults, 2,470,585 with long adds and the margin of 8, 2,128,449 with literal
// bytes taken in too, 2,446,858 with literal bytes but no margin (deflate 3,172,704,
// 3,290,097, 2,879,307 and 3,257,183), 2,057,960 with those split between the shifts
// around them (splitAbsorbed); on the 64 MiB translation-like pair it is
// larger (LZMA2 131,982 against 89,026 bytes, deflate 136,409 against 93,530), hence
// the trial.
Tuning alignedTuning(const Tuning& tuning);

// The decompressed streams of a body (in Stream's order), and what they hold.
struct BodyStreams {
  std::array<std::vector<uint8_t>, streamCount> streams;
  uint64_t copies = 0;
  uint64_t adds = 0;
  uint64_t predictedAdds = 0;
  uint64_t literalRuns = 0;
  // Each add's target bytes and source position, in order.
  struct Add {
    uint64_t start;
    uint64_t length;
    uint64_t position;
  };
  std::vector<Add> addsMade;
};

// Turns every add of `streams` into an add with references predicted when their
// differences then hold fewer bytes that are not zero, and leaves them as they are
// otherwise. The benchmark's patches: the rebuilt library 2,049,407 -> 695,629 bytes,
// the adjacent PE releases 1,554,714 -> 925,588, the repointed PE translation
// 253,223 -> 239,203; the translation-like pairs, with no code, keep plain adds and
// their bytes.
void predictReferences(BodyStreams& streams, std::span<const uint8_t> source, std::span<const uint8_t> target);

// The streams that rebuild `target` from `source` with `steps` (which cover the
// target in order), ending with the end operation.
BodyStreams encodeBody(std::span<const uint8_t> source, std::span<const uint8_t> target,
                         std::span<const DeltaStep> steps, const Tuning& tuning = {});

// The body: the compressed lengths, then the sections, each stream as a zlib stream
// or, where smaller and `coders` allows it, as LZMA2.
std::vector<uint8_t> compressBody(const BodyStreams& streams, const OptimalDeflateTuning& compression,
                                   SectionCoders coders = SectionCoders::smallest);

// The compressed body for `steps`: encodeBody's under `tuning`, or the one under
// alignedTuning(tuning) where that is tried (see alignedTrialEvery) and smaller once
// both are deflated.
std::vector<uint8_t> chooseBody(std::span<const uint8_t> source, std::span<const uint8_t> target,
                                 std::span<const DeltaStep> steps, const Tuning& tuning);

// The whole container, header and body; the same files and tuning give the same bytes
// on every machine and core count. `check`, when given, is run on the container (with
// an all-zero source digest: the one it gives is written in) and its error returned.
Result<std::vector<uint8_t>> buildContainer(std::span<const uint8_t> source, std::span<const uint8_t> target,
                                            const DeltaTuning& delta = {}, const Tuning& tuning = {},
                                            const DeltaProgress& progress = {}, const ContainerCheck& check = {});

}  // namespace quillmere::format2
