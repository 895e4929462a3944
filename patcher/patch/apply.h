// Applying a patch: the operation stream builds the output from pieces of the source
// file and literal bytes, and the result is proved by digest and size before it is
// kept.
#pragma once

#include <string>

#include "patcher/patch/container.h"
#include "patcher/patch/progress.h"
#include "patcher/platform/file_system.h"

namespace quillmere {

// Writes the patched file to a new file at `outputPath` (whatever name lay there is
// removed first, never written through) from `sourcePath`
// and the header's body. Succeeds only when everything written has the digest
// `toHash` and the size `toSize`, has been flushed to stable storage and closed
// cleanly. Errors pass unchanged: file errors, the decompressor's errors, "EOF" for
// a stream or source that ends too soon, "unexpected EOF" for a cut-short operand,
// errPatchDamaged() for an unknown code or an operand of 2^63 or more, and
// "el juego parcheado no ha superado la comprobación final". After a failure the
// output holds what was written so far; deleting it is the caller's job. Every
// file opened here is closed before returning. `progress`, when given, hears of every
// chunk written against `toSize`.
//
// A version-2 body is read with format2::Reader, its copies checked
// against the header's source size, which must be the opened source's size
// (errPatchDamaged() otherwise, before the output is created); every fault of that body is errPatchDamaged()
// itself, and an operation longer than what is left of `toSize` fails verification
// before any of it is written. The source is read through a SourceWindow, not with a
// read per copy.
//
// An output that grows past `toSize` can never verify, so the run stops with the
// verification error before anything beyond `toSize` reaches the file: the output
// never holds more than `toSize` bytes.
//
// `state`, when given, tells whether the output was created (or truncated): a
// caller cleaning up after a failure deletes it only then, never a name that this
// call did not make.
//
// `identity`, when given, receives the identity of the file written, taken through
// the handle written to: a caller that later renames `outputPath` into place checks
// first that the name still holds this very file, and not one another program put
// there meanwhile.
enum class OutputState { notCreated, created };
Result<void> apply(FileSystem& fileSystem, const std::string& sourcePath,
                   const std::string& outputPath, PatchHeader header,
                   const ProgressCallback& progress = {}, OutputState* state = nullptr,
                   std::optional<FileIdentity>* identity = nullptr);

}  // namespace quillmere
