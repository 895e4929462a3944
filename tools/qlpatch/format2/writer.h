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
#include "tools/qlpatch/common/container_header.h"
#include "tools/qlpatch/deflate/optimal_deflate.h"
#include "tools/qlpatch/differ/differ.h"
#include "tools/qlpatch/format2/section_encoder.h"

namespace quillmere::format2 {

struct Tuning {
  // How the differ's runs become steps before they are turned into operations: every
  // run is kept, since a copy that continues the one before costs a couple of bytes.
  StepChoice choice = {0, true};
  // Inside stretches copied at one shift, a run of at least this many equal bytes is
  // a plain copy; shorter ones stay in the copy with differences, as zero differences.
  // Short, since in an LZMA2 section a run of zeros in the differences costs more than
  // the operations around a plain copy; rebuilt code takes the aligned body, whose own
  // setting this is not (bench/TUNING.md, "format2::Tuning::exactRun").
  uint64_t exactRun = 24;
  // Literal bytes next to a copy are taken into it, with differences, as far as more
  // than half of them equal the source's at the copy's shift (pointer tables whose
  // values all moved, code whose displacements changed).
  bool extendCopies = true;
  // Literal bytes between two copies at one shift, at most this many, become
  // differences when at least sameShiftGapEighths eighths of them equal the source's
  // there (up to 8, whatever they are): they cost less than a literal's operation and
  // the second copy's (bench/TUNING.md, "format2::Tuning::sameShiftGap").
  uint64_t sameShiftGap = 256;
  // A quarter: pointer tables whose values moved keep a quarter or more of their bytes
  // (the high ones), text translated in place mostly does not, and costs less as
  // literal bytes than as differences (bench/TUNING.md,
  // "format2::Tuning::sameShiftGapEighths").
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
  // the point where the second gets more of its bytes right, and at the second after.
  // Split where it gets at least 4 more bytes right; splitting makes rebuilt code's
  // aligned body smaller (bench/TUNING.md, "format2::Tuning::splitAbsorbed").
  bool splitAbsorbed = false;
  // Short copies that jump far take the same bytes from nearer the previous copy's
  // end where they lie there too, this many bytes away at most (0: not looked for).
  // A wider search saves little more and takes far longer on a large translation
  // (bench/TUNING.md, "format2::Tuning::nearSearchRadius").
  uint64_t nearSearchRadius = uint64_t{256} << 10;
  // A short stretch of text copied at a shift far from the copy's before becomes
  // literal bytes where it would cost no more there than its step's number, at half a
  // byte a character and a byte a run of NULs: a translated string's fragments found
  // in other strings, and the NULs after a shorter text put in place, cost more as a
  // step there and one back. Not in the aligned body, where the adjacent PE releases
  // would grow (bench/TUNING.md, "format2::Tuning::textForFarSteps").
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
  // it; where nothing is predicted then, the adds are made again without
  // (bench/TUNING.md, "format2::Tuning::wholeReferences").
  bool wholeReferences = true;
  // A 64-bit Windows program's function table is read entry by entry from the source
  // entry of the same function (windows_program.h), whatever the differ matched there
  // (bench/TUNING.md, "format2::Tuning::functionTableByFunction").
  bool functionTableByFunction = true;
  // With predictReferences, the adds that read a 64-bit Windows program's data stay
  // plain adds (bench/TUNING.md, "format2::Tuning::plainAddsOutsideCode").
  bool plainAddsOutsideCode = true;
};

// `tuning` with the settings that follow the source's alignment through rebuilt code,
// as far as its bytes mostly agree: long adds with few plain copies inside, copies at
// another shift that differ little there, literal bytes taken in as differences and
// split between the shifts around them (splitAbsorbed). Much smaller on rebuilt code,
// larger on a translation, hence the trial (bench/TUNING.md, "format2::alignedTuning").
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
// otherwise. Rebuilt code comes out far smaller, text moved with its references
// rewritten smaller too; the translation-like pairs, with no code, keep plain adds and
// their bytes (bench/TUNING.md, "format2::predictReferences").
// With `plainOutsideCode`, the adds that read a 64-bit Windows program's sections
// without code stay plain (windows_program.h).
void predictReferences(BodyStreams& streams, std::span<const uint8_t> source, std::span<const uint8_t> target,
                       bool plainOutsideCode = true);

// The streams that rebuild `target` from `source` with `steps` (which cover the
// target in order), ending with the end operation.
BodyStreams encodeBody(std::span<const uint8_t> source, std::span<const uint8_t> target,
                         std::span<const DeltaStep> steps, const Tuning& tuning = {});
// The same for the steps chooseSteps(runs, target.size(), tuning.choice) gives, walked
// one at a time instead of held (a file of very many tiny changes has one every few
// bytes).
BodyStreams encodeBody(std::span<const uint8_t> source, std::span<const uint8_t> target,
                         RunView runs, const Tuning& tuning = {});

// The body: the compressed lengths, then the sections, each stream as a zlib stream
// or, where smaller and `coders` allows it, as LZMA2.
std::vector<uint8_t> compressBody(const BodyStreams& streams, const OptimalDeflateTuning& compression,
                                   SectionCoders coders = SectionCoders::smallest);

// The compressed body for `steps`: encodeBody's under `tuning`, or the one under
// alignedTuning(tuning) where that is tried (see alignedTrialEvery) and smaller once
// both are deflated.
std::vector<uint8_t> chooseBody(std::span<const uint8_t> source, std::span<const uint8_t> target,
                                 std::span<const DeltaStep> steps, const Tuning& tuning);
// The same for the steps chooseSteps(runs, target.size(), choice) gives under each
// tuning's choice, walked rather than held.
std::vector<uint8_t> chooseBody(std::span<const uint8_t> source, std::span<const uint8_t> target,
                                 RunView runs, const Tuning& tuning);

// The whole container, header and body; the same files and tuning give the same bytes
// on every machine and core count. `check`, when given, is run on the container (with
// an all-zero source digest: the one it gives is written in) and its error returned.
Result<std::vector<uint8_t>> buildContainer(std::span<const uint8_t> source, std::span<const uint8_t> target,
                                            const DeltaTuning& delta = {}, const Tuning& tuning = {},
                                            const DeltaProgress& progress = {}, const ContainerCheck& check = {});

}  // namespace quillmere::format2
