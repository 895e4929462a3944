// `qlpatch make`: the patch from the French executable to the Spanish one, proved with
// the installer's engine before it is written.
#pragma once

#include <string>

#include "patcher/platform/console.h"
#include "patcher/platform/file_system.h"
#include "patcher/platform/status_line.h"
#include "tools/qlpatch/patch_writer.h"

namespace quillmere {

// Maps both files, makes the patch, applies it in memory to the French file with
// apply() and compares the result with the Spanish file, and only then writes it to
// `outputPath` and reports, on `out`, that it was checked, its size and its share of
// the Spanish file's size. `status` (nullptr for none) shows how much of the Spanish
// file is covered while the patch is made.
// Errors, each naming the step, with the cause kept:
//   "no se ha podido leer el archivo francés: <file error>"
//   "no se ha podido leer el archivo español: <file error>"
//   "el parche hecho no supera la comprobación: <apply()'s error or the first difference>"
//   "no se ha podido escribir el parche: <file error>"
// Nothing is written when making or checking fails. `files` serves the check and the
// output; the two inputs are mapped from the platform directly.
Result<void> makePatch(FileSystem& files, const std::string& frenchPath,
                       const std::string& spanishPath, const std::string& outputPath,
                       LineWriter& out, StatusLine* status, const PatchTuning& tuning = {});

}  // namespace quillmere
