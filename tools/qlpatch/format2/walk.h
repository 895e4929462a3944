// What the tool reads of a version-2 body, with the engine's own reader
// (format2::Reader) and no source file: whether it is sound, and what `info` tells of it.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "patcher/patch/container.h"
#include "patcher/patch/format2/reader.h"

namespace quillmere::format2 {

// What a sound body holds.
struct Counts {
  uint64_t copies = 0;
  uint64_t copiedBytes = 0;
  uint64_t adds = 0;
  uint64_t addedBytes = 0;
  uint64_t predictedAdds = 0;  // adds with references predicted
  uint64_t predictedBytes = 0;
  uint64_t literals = 0;
  uint64_t literalBytes = 0;
  // Each stream's compressed and decompressed size, in Stream's order.
  std::array<uint64_t, streamCount> compressed{};
  std::array<uint64_t, streamCount> decompressed{};
  // Each section's coder: zlib (shown as before) or LZMA2 (shown as such).
  std::array<SectionCoder, streamCount> coders{};
};

// Walks the whole body, every stream to its end, as the engine would: the operations
// must give exactly the header's target size, and the walk stops as soon as they pass
// it. When it is not sound: errPatchDamaged() with what is wrong, the reader's fault() ("este parche está
// dañado: flujo de saltos: una copia más allá del final del origen").
Result<Counts> walk(const PatchHeader& header);

// The lines `info` prints for them, after the header's.
std::vector<std::string> describe(const Counts& counts);

}  // namespace quillmere::format2
