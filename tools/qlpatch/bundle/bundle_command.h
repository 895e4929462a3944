// `qlpatch bundle SALIDA "ETIQUETA=PARCHE"... [--anterior "ETIQUETA=ARCHIVO"]...`: the
// patches for several French releases in one bundle, each named by its label, with the
// earlier translations it updates.
#pragma once

#include <span>
#include <string>

#include "patcher/patch/bundle.h"
#include "patcher/platform/file_system.h"

namespace quillmere {

// Reads each "ETIQUETA=PARCHE" (a label checkLabel() takes, and a single container
// whose whole body is sound), checks that the releases agree (checkReleasesAgree()),
// reads the earlier translations (readEarlierTranslations()), encodes the bundle,
// reads it back as the installer reads it, and writes it beside `outputPath`, renamed
// into place (writeInPlaceOf()). Refuses, writing nothing, an output that is one of the
// inputs; every error names the argument it is about.
Result<void> bundle(FileSystem& files, const std::string& outputPath, std::span<const std::string> arguments);

// Fails when two releases cannot be in one bundle: the same label, the same French
// release, or one's French digest the other's Spanish digest (a French player would
// be told the translation is installed). `earlierName` and `laterName` name them as
// the arguments did.
Result<void> checkReleasesAgree(const std::string& earlierName, const PatchEntry& earlier,
                                const std::string& laterName, const PatchEntry& later);

}  // namespace quillmere
