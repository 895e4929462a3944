// Applying a patch: the operation stream builds the output from pieces of the source
// file and literal bytes, and the result is proved by digest and size before it is
// kept.
#pragma once

#include <string>

#include "patcher/patch/container.h"
#include "patcher/patch/operation_reader.h"
#include "patcher/patch/progress.h"
#include "patcher/platform/file_system.h"

namespace quillmere {

// Writes the patched file to `outputPath` (created or truncated) from `sourcePath`
// and the header's body. Succeeds only when everything written has the digest
// `toHash` and the size `toSize`, has been flushed to stable storage and closed
// cleanly. Errors pass unchanged: file errors, the decompressor's errors, "EOF" for
// a stream or source that ends too soon, "unexpected EOF" for a cut-short operand,
// errPatchDamaged() for an unknown code or an operand of 2^63 or more, and
// "el juego parcheado no ha superado la comprobación final". After a failure the
// output holds what was written so far; deleting it is the caller's job. Every
// file opened here is closed before returning. `progress`, when given, hears of every
// chunk written against `toSize`.
Result<void> apply(FileSystem& fileSystem, const std::string& sourcePath,
                   const std::string& outputPath, PatchHeader header,
                   const ProgressCallback& progress = {});

}  // namespace quillmere
