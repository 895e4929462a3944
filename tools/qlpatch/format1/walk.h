// What the tool reads of a version-1 body, with the engine's own reader
// (format1::Reader) and no source file: whether it is sound, and what `info` tells of it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "patcher/patch/container.h"

namespace quillmere::format1 {

// What a sound operation stream holds.
struct Counts {
  uint64_t copies = 0;
  uint64_t copiedBytes = 0;
  uint64_t inserts = 0;
  uint64_t insertedBytes = 0;
  uint64_t decompressedSize = 0;
};

// Walks the operation stream of the header's body to opEnd, as the installer would,
// then reads the zlib stream on to its end. Fails where the installer would fail, and
// also where it would not look: a wrong Adler-32 ("zlib: invalid checksum"), "hay N
// bytes tras opEnd" inside the stream, or "hay N bytes tras el final del flujo zlib"
// after it. Every failure is errPatchDamaged() with what is wrong
// ("este parche está dañado: zlib: invalid checksum").
Result<Counts> walk(const PatchHeader& header);

// The lines `info` prints for them, after the header's.
std::vector<std::string> describe(const Counts& counts);

}  // namespace quillmere::format1
