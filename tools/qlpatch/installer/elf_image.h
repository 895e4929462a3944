// The Linux (ELF64) side of installer_image.h, which says what these do for either kind.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "tools/qlpatch/installer/installer_image.h"

namespace quillmere {

Result<InstallerImage> readElfInstaller(std::span<const uint8_t> file);
Result<std::vector<uint8_t>> elfWithoutAddedPayload(std::span<const uint8_t> file);
// Without `payload`, only checks that `payloadSize` bytes can be added. A non-empty
// `translation` is recorded after the payload, in the same segment.
Result<std::vector<uint8_t>> elfWithAddedPayload(std::span<const uint8_t> base, uint64_t payloadSize,
                                                 const std::span<const uint8_t>* payload,
                                                 const Translation& translation = {});

}  // namespace quillmere
