// The patch container built into the program at build time; read-only for the life
// of the process.
#pragma once

#include <cstdint>
#include <span>

namespace quillmere {

std::span<const uint8_t> patchPayload();

}  // namespace quillmere
