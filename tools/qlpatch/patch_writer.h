// Writing a patch container in the format the installer reads (FORMAT.md beside the
// engine).
#pragma once

#include <span>
#include <vector>

#include "patcher/platform/result.h"
#include "tools/qlpatch/differ.h"

namespace quillmere {

// The uncompressed operation stream for `steps`, ending in opEnd.
std::vector<uint8_t> encodeOperations(std::span<const DeltaStep> steps,
                                      std::span<const uint8_t> target);

// The whole container: header (digests and sizes of both files) and the operation
// stream compressed by zlib at its best level.
Result<std::vector<uint8_t>> buildContainer(std::span<const uint8_t> source,
                                            std::span<const uint8_t> target);

}  // namespace quillmere
