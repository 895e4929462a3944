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

// A check of a finished container, before it is returned: it gives the source's
// digest as it found the file on disk, or its error.
using ContainerCheck = std::function<Result<Digest>(std::span<const uint8_t> container)>;

// `body` led by the header for `magic` (moved up in place where the body's room
// allows, so that a large body is not held twice). Without a check the header holds
// `fromHash`. `check`, when given, is run on the container as it is then, holding
// `fromHash` as it was passed (all zero when it was not taken: the installer's engine
// rebuilds a file by the target's digest and size alone), and the digest it gives is
// written in afterwards: the check reads the source again anyway, so the source is
// not hashed twice. The check's error is returned.
Result<std::vector<uint8_t>> sealContainer(std::string_view magic, std::vector<uint8_t> body,
                                           std::span<const uint8_t> source, std::span<const uint8_t> target,
                                           const Digest& fromHash, const Digest& toHash, const ContainerCheck& check);

}  // namespace quillmere
