// Proving a freshly made patch with the installer's own engine before it is kept.
#pragma once

#include <span>
#include <string>

#include "patcher/platform/file_system.h"
#include "patcher/platform/sha256.h"

namespace quillmere {

// Applies `container` to the French file at `sourcePath` with apply(), exactly as the
// installer does, except that the output goes to memory and is compared byte by byte
// with `target` as it comes: nothing is written to disk. Succeeds only when apply()
// succeeds (digest and size of the output match the header) and every byte matched.
// Errors: those of apply() unchanged (a source read error, "EOF", the final check),
// or "el resultado difiere del archivo español en el byte N".
Result<void> checkPatch(FileSystem& fileSystem, const std::string& sourcePath,
                        std::span<const uint8_t> container, std::span<const uint8_t> target);

// The other half of the installer's check: the finished `container`'s header must name
// the French file by the digest and size the installer will find for it, or no player
// could install it. Errors: errPatchDamaged() for a container that does not parse,
// "la cabecera no lleva el SHA-256 del archivo francés", "la cabecera dice N bytes del
// archivo francés, que tiene M".
Result<void> checkSource(std::span<const uint8_t> container, const Digest& frenchDigest, uint64_t frenchSize);

}  // namespace quillmere
