// The earlier translations a bundle can update, taken from what the team already has:
// `qlpatch bundle SALIDA ... --anterior "ETIQUETA=ARCHIVO"`, where ARCHIVO is an earlier
// patch, bundle or installer and every Spanish executable it makes counts as an
// earlier translation, under ETIQUETA.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "patcher/patch/bundle.h"
#include "patcher/platform/file_system.h"
#include "tools/qlpatch/common/output_file.h"

namespace quillmere {

inline constexpr std::string_view anteriorOption = "--anterior";

// The arguments of `bundle` after SALIDA, told apart: each "--anterior" takes the one
// argument after it, wherever it stands; the others are the releases' "ETIQUETA=PARCHE".
struct BundleArguments {
  std::vector<std::string> releases;
  std::vector<std::string> anterior;  // the "ETIQUETA=ARCHIVO" texts
};
// Fails when "--anterior" is the last argument.
Result<BundleArguments> splitBundleArguments(std::span<const std::string> arguments);

// The payload bytes of an earlier patch, bundle or installer at `path`
// (readPayloadFile()).
Result<Bytes> readEarlierPayload(FileSystem& fileSystem, const std::string& path);

// The files the "ETIQUETA=ARCHIVO" `texts` name, as inputs an output must not replace.
std::vector<NamedInput> earlierInputs(std::span<const std::string> texts);

// The earlier translations that the "ETIQUETA=ARCHIVO" `texts` name, for a bundle of
// `releases`: every Spanish executable of each file under its ETIQUETA, in their order,
// then the earlier translations those files list themselves under their own labels
// (carried forward, so that a 1.2 naming the 1.1 installer still updates 1.0), each
// Spanish executable once. Fails, naming the text (shownEscaped()), when one has no
// "=" or a label that checkLabel() refuses, its file cannot be read or is damaged, one
// of its translations (carried ones included) is made from a French release that is
// not one of `releases` (the installer could not update it) or is one of their French
// or Spanish executables, or two files give the same Spanish executable as their own.
Result<std::vector<EarlierTranslation>> readEarlierTranslations(FileSystem& fileSystem,
                                                                std::span<const std::string> texts,
                                                                std::span<const PatchHeader> releases);

// Every translation the "ETIQUETA=ARCHIVO" `texts` name, their own and those they carry,
// with no check against any release: what `make` must not take as the French file.
// Fails as readEarlierTranslations() for a text or a file.
Result<std::vector<EarlierTranslation>> readAllEarlierTranslations(FileSystem& fileSystem,
                                                                   std::span<const std::string> texts);

}  // namespace quillmere
