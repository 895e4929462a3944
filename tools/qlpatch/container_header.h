// The 88-byte header that leads every container version (FORMAT.md beside the
// engine): the magic, then the digests and sizes of both files.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

#include "patcher/platform/result.h"
#include "patcher/platform/sha256.h"

namespace quillmere {

// Writes `value` big-endian at `at`; returns the byte after it.
uint8_t* putBigEndian64(uint8_t* at, uint64_t value);

// `body` led by the header for `magic` (moved up in place where the body's room
// allows, so that a large body is not held twice). `check`, when given, is run on the
// container while the source's digest is taken on another core, so the container it
// is given holds `fromHash` as it was passed (all zero when it was not taken yet:
// the installer's engine rebuilds a file by the target's digest and size alone); the
// digest taken is written in afterwards. The check's error is returned.
Result<std::vector<uint8_t>> sealContainer(std::string_view magic, std::vector<uint8_t> body,
                                           std::span<const uint8_t> source, std::span<const uint8_t> target,
                                           Digest fromHash, const Digest& toHash,
                                           const std::function<Result<void>(std::span<const uint8_t>)>& check);

}  // namespace quillmere
