// The patch container the program installs; read-only for the life of the process.
// It is the payload `qlpatch installer` added to the program's image, when there is
// one, and otherwise the one built into the program at build time.
#pragma once

#include <cstdint>
#include <span>

namespace quillmere {

std::span<const uint8_t> patchPayload();

}  // namespace quillmere
