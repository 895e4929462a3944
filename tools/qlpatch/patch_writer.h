// Writing a patch container in the format the installer reads (FORMAT.md beside the
// engine).
#pragma once

#include <span>
#include <vector>

#include "patcher/platform/result.h"
#include "tools/qlpatch/differ.h"

namespace quillmere {

// How the operation stream is compressed. The installer's inflater takes any zlib
// stream with a window of up to 32 KiB; these are the values that gave the smallest
// patches on the benchmark pairs (bench/make_tuning.cpp).
struct CompressionTuning {
  int level = 9;       // 1..9
  int windowBits = 15;  // 9..15
  int memLevel = 9;     // 1..9
  int strategy = 0;     // zlib's Z_DEFAULT_STRATEGY, Z_FILTERED (1) ...
  // deflateTune(): how many earlier places zlib tries for each match, and the length
  // at which it stops looking. Level 9 alone tries 4096 places and stops at 258.
  int maxChain = 4096;
  int niceLength = 258;
};

struct PatchTuning {
  DeltaTuning delta;
  CompressionTuning compression;
  // How short a copy between two inserts may be, tried each: whether a short copy
  // beats the literal bytes it replaces depends on how well those compress, so each
  // value is compressed and the smallest stream kept (the first of equals). The
  // values are compressed side by side, on as many cores as values.
  std::vector<uint64_t> minimumCopyBetweenInsertsTried = {12, 32};
};

// The uncompressed operation stream for `steps`, ending in opEnd.
std::vector<uint8_t> encodeOperations(std::span<const DeltaStep> steps,
                                      std::span<const uint8_t> target);

// `data` as one zlib stream.
Result<std::vector<uint8_t>> compressStream(std::span<const uint8_t> data,
                                            const CompressionTuning& tuning = {});

// The whole container: header (digests and sizes of both files) and the compressed
// operation stream. The same files and tuning give the same bytes on every machine.
Result<std::vector<uint8_t>> buildContainer(std::span<const uint8_t> source,
                                            std::span<const uint8_t> target,
                                            const PatchTuning& tuning = {},
                                            const DeltaProgress& progress = {});

}  // namespace quillmere
