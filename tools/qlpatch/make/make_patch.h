// `qlpatch make`: the patch from the French executable to the Spanish one, proved with
// the installer's engine before it is written.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "patcher/patch/bundle.h"
#include "patcher/patch/container.h"
#include "patcher/platform/console.h"
#include "patcher/platform/file_system.h"
#include "tools/qlpatch/common/container_header.h"
#include "tools/qlpatch/differ/differ.h"
#include "tools/qlpatch/format1/writer.h"
#include "tools/qlpatch/format2/writer.h"

namespace quillmere {

// Everything that shapes a patch: the container version written, how the differ finds
// the runs the two files share, and how each version turns them into its body.
struct PatchTuning {
  FormatVersion format = FormatVersion::two;
  DeltaTuning delta;
  format1::Tuning format1;
  format2::Tuning format2;
};

// The container of `tuning.format` for `source` and `target`: the one place that
// chooses between format1::buildContainer() and format2::buildContainer(), which take
// the same arguments and keep the same promises (the same bytes on every machine and
// core count; `check`, when given, run on the container with an all-zero source digest,
// the digest it gives written in).
Result<std::vector<uint8_t>> buildContainer(std::span<const uint8_t> source, std::span<const uint8_t> target,
                                            const PatchTuning& tuning = {}, const DeltaProgress& progress = {},
                                            const ContainerCheck& check = {});

// Reads both files whole into memory through `files` (input_snapshot.h), makes the
// patch (in the version tuning.format names), applies it with apply() to the French
// file and compares the result with the Spanish bytes read, reads both files again to
// confirm they still hold the bytes the patch was made from, checks that the finished
// header names the French file by the digest and size read through `files`, and only
// then writes it beside `outputPath` and renames it into place (writeInPlaceOf()), and
// reports, on `out`, that it was checked, its size and its share of the Spanish file's
// size. `status` (nullptr for none) shows how much of the Spanish file is covered
// while the patch is made, then that it is being checked, and is blank at the end.
// Errors, each naming the step, with the cause kept:
//   "no se ha podido escribir el parche: SALIDA es el archivo francés" (or español;
//     also for the temporary name beside SALIDA), before anything is read
//   "no se ha podido leer el archivo francés: <file error>"
//   "no se ha podido leer el archivo español: <file error>"
//   errSameFiles(): the two files hold the same bytes
//   "el archivo francés es la traducción anterior (ETIQUETA)...": its bytes are the
//     Spanish file of one of `earlier`
//   "el archivo francés, PATH, ha cambiado mientras se leía; vuelve a intentarlo" (or
//     español): it ended early or went on while it was read, or it no longer holds
//     the bytes read once the patch is checked (errInputChanged())
//   "el parche hecho no supera la comprobación: <apply()'s error, the first difference,
//     a file error of the second reading, or checkSource()'s>"
//   "no se ha podido escribir el parche: <file error>"
// Nothing is written when making or checking fails, and a failed write leaves a file
// that was at `outputPath` as it was.
Result<void> makePatch(FileSystem& files, const std::string& frenchPath,
                       const std::string& spanishPath, const std::string& outputPath,
                       LineWriter& out, LineWriter* status, const PatchTuning& tuning = {},
                       std::span<const EarlierTranslation> earlier = {});

// The French and the Spanish file given to makePatch() hold the same bytes.
const Error& errSameFiles();

// `qlpatch make [--formato 1|2] [--anterior "ETIQUETA=ARCHIVO"]... FRANCES ESPANOL SALIDA`,
// the options anywhere before the three paths.
struct MakeRequest {
  FormatVersion format = FormatVersion::two;
  std::vector<std::string> anterior;  // the "ETIQUETA=ARCHIVO" texts
  std::string frenchPath;
  std::string spanishPath;
  std::string outputPath;
};
// The arguments after "make"; nullopt for anything else.
std::optional<MakeRequest> parseMakeArguments(std::span<const std::string> arguments);

// Reads the translations the request's "--anterior" texts name
// (readAllEarlierTranslations()), then makePatch().
Result<void> makeCommand(FileSystem& files, const MakeRequest& request, LineWriter& out, LineWriter* status);

}  // namespace quillmere
