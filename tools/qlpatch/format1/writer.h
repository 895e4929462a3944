// Writing a version-1 container ("QLPATCH1", FORMAT.md beside the engine): the runs the
// differ finds become copies and inserts in one zlib-compressed operation stream.
#pragma once

#include <functional>
#include <span>
#include <vector>

#include "patcher/platform/result.h"
#include "tools/qlpatch/common/container_header.h"
#include "tools/qlpatch/deflate/optimal_deflate.h"
#include "tools/qlpatch/differ/differ.h"

namespace quillmere::format1 {

// How the runs the differ finds become a version-1 operation stream, and how it is
// compressed.
struct Tuning {
  // How the operation stream is compressed (optimal_deflate.h); the installer's
  // inflater takes any zlib stream with a window of up to 32 KiB.
  OptimalDeflateTuning compression;
  // The passes of the parser for the body of a stream of several pieces, which is
  // compressed once, after every piece has been priced at compression.passes: more
  // passes than the pricing's make the body a little smaller, more than 6 hardly
  // smaller still (bench/TUNING.md, "format1::Tuning::bodyPasses").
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
Result<std::vector<uint8_t>> buildContainer(std::span<const uint8_t> source, std::span<const uint8_t> target,
                                            const DeltaTuning& delta = {}, const Tuning& tuning = {},
                                            const DeltaProgress& progress = {}, const ContainerCheck& check = {});

}  // namespace quillmere::format1
