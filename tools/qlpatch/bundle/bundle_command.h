// `qlpatch bundle SALIDA "ETIQUETA=PARCHE"... [--anterior "ETIQUETA=ARCHIVO"]...`: the
// patches for several French releases in one bundle, each named by its label, with the
// earlier translations it updates.
#pragma once

#include <span>
#include <string>

#include "patcher/patch/bundle.h"
#include "patcher/platform/console.h"
#include "patcher/platform/file_system.h"

namespace quillmere {

// Reads each "ETIQUETA=PARCHE" (a label checkLabel() takes, and a single container
// whose whole body is sound), checks that the releases agree (checkReleasesAgree()),
// reads the earlier translations (readEarlierTranslations()), encodes the bundle,
// reads it back as the installer reads it, and writes it beside `outputPath`, renamed
// into place (writeInPlaceOf()). Refuses, writing nothing, an output that is one of the
// inputs; every error names the argument it is about. Then writes on `out` a warning
// for each label garbledLabelWarning() warns of, and
// "SALIDA: paquete de 2 versiones, que actualiza 1 traducción anterior, N bytes".
Result<void> bundle(FileSystem& files, const std::string& outputPath, std::span<const std::string> arguments,
                    LineWriter& out);

// Fails when two releases cannot be in one bundle: the same label, the same French
// release, one's French digest the other's Spanish digest (a French player would
// be told the translation is installed), or the same Spanish digest from two French
// ones (one of them an earlier translation given as a release). `earlierName` and `laterName` name them as
// the arguments did.
Result<void> checkReleasesAgree(const std::string& earlierName, const PatchEntry& earlier,
                                const std::string& laterName, const PatchEntry& later);

}  // namespace quillmere
