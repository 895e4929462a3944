// `qlpatch apply FRANCES PARCHE SALIDA`: a patch tried with the installer's own engine.
#pragma once

#include <string>

#include "patcher/platform/console.h"
#include "patcher/platform/file_system.h"

namespace quillmere {

// Rebuilds the Spanish file from the French one at `frenchPath` with apply(), taking
// from a bundle the release the French file is, into `outputPath`, beside it and
// renamed into place (writeInPlaceOf()). Refuses, writing nothing: an output that is an
// input, a patch that cannot be read or is damaged (its whole body is read first,
// checkPatchBody()), and a French file that is none of its releases (naming its digest
// and theirs). apply()'s errors pass unchanged. Then writes on `out`
// "SALIDA: el archivo español (Steam 1.0.3), N bytes, comprobado por su SHA-256".
Result<void> applyPatch(FileSystem& files, const std::string& frenchPath, const std::string& patchPath,
                        const std::string& outputPath, LineWriter& out);

}  // namespace quillmere
