// The Windows (PE32+) side of installer_image.h, which says what these do for either kind.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "tools/qlpatch/installer/installer_image.h"

namespace quillmere {

Result<InstallerImage> readPeInstaller(std::span<const uint8_t> file);
Result<std::vector<uint8_t>> peWithoutAddedPayload(std::span<const uint8_t> file);
// Without `payload`, only checks that `payloadSize` bytes can be added. What `given`
// holds is written into the version resource first.
Result<std::vector<uint8_t>> peWithAddedPayload(std::span<const uint8_t> base, uint64_t payloadSize,
                                                const std::span<const uint8_t>* payload,
                                                const Translation& given = {});
// `file`, unsigned, with what `given` holds written into its version resource, its
// checksum recomputed; as it is when `given` is empty.
Result<std::vector<uint8_t>> peWithTranslation(std::span<const uint8_t> file, const Translation& given);

// The PE checksum of `image` (the algorithm of the Windows image help library: the
// 16-bit little-endian words summed with their carries folded back in, the 4-byte
// field at `checksumOffset` left out, then the file's length added).
uint32_t peChecksum(std::span<const uint8_t> image, size_t checksumOffset);

}  // namespace quillmere
