// What `qlpatch info` tells of a version-2 body, read with the engine's own decoder
// (Patch2Reader) and no source file.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "patcher/patch/container.h"
#include "patcher/patch/patch2_reader.h"

namespace quillmere {

struct Body2Counts {
  uint64_t copies = 0;
  uint64_t copiedBytes = 0;
  uint64_t adds = 0;
  uint64_t addedBytes = 0;
  uint64_t predictedAdds = 0;  // adds with references predicted
  uint64_t predictedBytes = 0;
  uint64_t literals = 0;
  uint64_t literalBytes = 0;
  // Each stream's compressed and decompressed size, in Stream2's order.
  std::array<uint64_t, streamCount2> compressed{};
  std::array<uint64_t, streamCount2> decompressed{};
  // Each section's coder: zlib (shown as before) or LZMA2 (shown as such).
  std::array<SectionCoder, streamCount2> coders{};
};

// Walks the whole body, every stream to its end, as the engine would. When it is not
// sound: "este parche está dañado: <what is wrong>" (the reader's fault()).
Result<Body2Counts> countOperations2(const PatchHeader& header);

// The lines `info` prints for them, after the header's.
std::vector<std::string> describeCounts2(const Body2Counts& counts);

}  // namespace quillmere
