// Writing a patch container in the format the installer reads (FORMAT.md beside the
// engine).
#pragma once

#include <functional>
#include <span>
#include <vector>

#include "patcher/platform/result.h"
#include "tools/qlpatch/differ.h"
#include "tools/qlpatch/optimal_deflate.h"
#include "tools/qlpatch/patch2_writer.h"

namespace quillmere {

struct PatchTuning {
  // The container version written: 2 ("QLPATCH2", patch2_writer.h), or 1 ("QLPATCH1").
  int format = 2;
  // How version 2 turns the runs into its streams.
  Patch2Tuning format2;
  DeltaTuning delta;
  // How the operation stream is compressed (optimal_deflate.h); the installer's
  // inflater takes any zlib stream with a window of up to 32 KiB.
  OptimalDeflateTuning compression;
  // The passes of the parser for the body of a stream of several pieces, which is
  // compressed once, after every piece has been priced at compression.passes: 6 gave
  // bodies 0.05 to 0.2 % smaller than 3 on the benchmark pairs, and 10 little more.
  int bodyPasses = 6;
  // The ways of turning the runs found into steps, tried each: whether a short copy
  // beats the literal bytes it replaces depends on how well those compress, so each
  // piece of about segmentBytes bytes of operation stream is compressed under every
  // choice, two at a time, and takes the one that gives it the fewest bits (the first
  // of equals); a stream of one piece is simply the smallest of its bodies.
  std::vector<StepChoice> choicesTried = {{12, true}, {0, true}, {0, false}, {32, false}};
  uint64_t segmentBytes = uint64_t{64} << 10;
};

// The uncompressed operation stream for `steps`, ending in opEnd.
std::vector<uint8_t> encodeOperations(std::span<const DeltaStep> steps,
                                      std::span<const uint8_t> target);

// The whole container: header (digests and sizes of both files) and the compressed
// operation stream. The same files and tuning give the same bytes on every machine.
// `check`, when given, is run on the container, and its error is returned; the
// container it is given has an all-zero source digest (the installer's engine
// rebuilds a file by the target's digest and size alone), and the digest the check
// gives is written in (sealContainer).
Result<std::vector<uint8_t>> buildContainer(std::span<const uint8_t> source,
                                            std::span<const uint8_t> target,
                                            const PatchTuning& tuning = {},
                                            const DeltaProgress& progress = {},
                                            const ContainerCheck& check = {});

}  // namespace quillmere
