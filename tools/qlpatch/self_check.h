// Proving a freshly made patch with the installer's own engine before it is kept.
#pragma once

#include <span>
#include <string>

#include "patcher/platform/file_system.h"

namespace quillmere {

// Applies `container` to the French file at `sourcePath` with apply(), exactly as the
// installer does, except that the output goes to memory and is compared byte by byte
// with `target` as it comes: nothing is written to disk. Succeeds only when apply()
// succeeds (digest and size of the output match the header) and every byte matched.
// Errors: those of apply() unchanged (a source read error, "EOF", the final check),
// or "el resultado difiere del archivo español en el byte N".
Result<void> checkPatch(FileSystem& fileSystem, const std::string& sourcePath,
                        std::span<const uint8_t> container, std::span<const uint8_t> target);

}  // namespace quillmere
