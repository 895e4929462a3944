// qlpatch: the translators' tool for making, inspecting and trying patches.
//
//   qlpatch make [--formato 1|2] FRANCES ESPANOL SALIDA
//                                         writes the patch from FRANCES to ESPANOL
//                                         (version 2 unless told otherwise)
//   qlpatch bundle SALIDA "ETIQUETA=PARCHE"... [--anterior "ETIQUETA=ARCHIVO"]...
//                                         puts patches for several French releases
//                                         into one bundle, each named by its label;
//                                         each --anterior names an earlier patch,
//                                         bundle or installer whose translations it
//                                         updates
//   qlpatch info PARCHE                   prints the header and the operation counts
//                                         (for a bundle, of every release, and its
//                                         earlier translations)
//   qlpatch apply FRANCES PARCHE SALIDA   applies it with the installer's own engine
//                                         (from a bundle, the French file's release)
//   qlpatch installer [--linux] [--base BASE] PARCHE SALIDA
//                                         writes the player's installer for PARCHE
//                                         from a built one, with no build
#include <algorithm>
#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "patcher/main/messages.h"
#include "patcher/patch/apply.h"
#include "patcher/patch/bundle.h"
#include "patcher/patch/container.h"
#include "patcher/patch/hash_file.h"
#include "patcher/platform/console.h"
#include "patcher/platform/file_system.h"
#include "patcher/platform/process.h"
#include "tools/qlpatch/bundle_writer.h"
#include "tools/qlpatch/earlier_translations.h"
#include "tools/qlpatch/make_patch.h"
#include "tools/qlpatch/patch_checks.h"
#include "tools/qlpatch/payload_file.h"
#include "tools/qlpatch/write_installer.h"
#include "tools/qlpatch/patch2_info.h"

namespace quillmere {
namespace {

constexpr std::string_view usage =
    "uso: qlpatch make [--formato 1|2] FRANCES ESPANOL SALIDA | qlpatch bundle SALIDA \"ETIQUETA=PARCHE\"... | "
    "qlpatch info PARCHE | qlpatch apply FRANCES PARCHE SALIDA | "
    "qlpatch installer [--linux] [--base BASE] PARCHE SALIDA";

Result<void> make(const std::string& frenchPath, const std::string& spanishPath,
                  const std::string& outputPath, LineWriter& out, int format = 2) {
  PatchTuning tuning;
  tuning.format = format;
  return makePatch(realFileSystem(), frenchPath, spanishPath, outputPath, out, &standardError(), tuning);
}

Result<void> describe(const PatchHeader& header, LineWriter& out) {
  if (header.version == 2) {
    out.writeLine("formato: 2");
    out.writeLine("origen:  " + hexDigest(header.fromHash) + " " + std::to_string(header.fromSize) + " bytes");
    out.writeLine("destino: " + hexDigest(header.toHash) + " " + std::to_string(header.toSize) + " bytes");
    out.writeLine("cuerpo comprimido: " + std::to_string(header.body.size()) + " bytes");
    auto counts = countOperations2(header);
    if (!counts) return counts.error();
    for (const std::string& line : describeCounts2(*counts)) out.writeLine(line);
    return success();
  }
  out.writeLine("origen:  " + hexDigest(header.fromHash) + " " + std::to_string(header.fromSize) + " bytes");
  out.writeLine("destino: " + hexDigest(header.toHash) + " " + std::to_string(header.toSize) + " bytes");
  out.writeLine("cuerpo comprimido: " + std::to_string(header.body.size()) + " bytes");
  auto counts = countOperations(header.body);
  if (!counts) return Error::wrap(errPatchDamaged().message(), counts.error());
  out.writeLine("copias: " + std::to_string(counts->copies) + " (" + std::to_string(counts->copiedBytes) + " bytes)");
  out.writeLine("inserciones: " + std::to_string(counts->inserts) + " (" + std::to_string(counts->insertedBytes) + " bytes)");
  out.writeLine("flujo descomprimido: " + std::to_string(counts->decompressedSize) + " bytes");
  return success();
}

// A patch, a bundle, or the payload an installer carries.
Result<void> info(const std::string& patchPath, LineWriter& out) {
  auto payload = readPayloadFile(realFileSystem(), patchPath);
  if (!payload) return payload.error();
  auto read = readPayload(*payload);
  if (!read) return read.error();
  const std::vector<PatchEntry>* releases = &read->releases;
  const bool bundle = !releases->front().label.empty();
  if (bundle) out.writeLine("paquete de " + std::to_string(releases->size()) + " versiones");
  for (const PatchEntry& release : *releases) {
    // A label that would not show as itself (in a bundle made before it was refused)
    // is shown escaped.
    const std::string label = checkLabel(release.label).ok() ? release.label : shownEscaped(release.label);
    if (bundle) out.writeLine("== " + label);
    if (auto described = describe(release.header, out); !described) {
      return bundle ? Error::wrap(shownEscaped(release.label), described.error()) : described.error();
    }
  }
  describeEarlierTranslations(*read, out);
  return success();
}

Result<void> applyPatch(const std::string& frenchPath, const std::string& patchPath,
                        const std::string& outputPath) {
  FileSystem& files = realFileSystem();
  const NamedInput inputs[] = {{frenchPath, "el archivo francés"}, {patchPath, "el parche"}};
  if (auto refused = checkOutputIsNoInput(files, outputPath, inputs); !refused) return refused.error();
  auto payload = readPatchFile(files, patchPath);
  if (!payload) return payload.error();
  auto releases = parsePayload(*payload);
  if (!releases) return releases.error();
  auto french = hashFile(files, frenchPath);
  if (!french) return french.error();
  auto release = std::find_if(releases->begin(), releases->end(), [&](const PatchEntry& entry) {
    return entry.header.fromHash == *french;
  });
  if (release == releases->end()) {
    return Error("el archivo francés no es la versión para la que se hizo este parche" +
                 messages::digestLines(*releases, *french));
  }
  // The whole stream is read before anything is written: a damaged patch is told as
  // such, and not as whatever the rebuilding would have run into.
  if (auto counted = checkPatchBody(release->header); !counted) return counted.error();
  return writeInPlaceOf(files, outputPath, [&](const std::string& temporaryPath) {
    return apply(files, frenchPath, temporaryPath, release->header);
  });
}

// One "ETIQUETA=PARCHE" argument of `bundle`, read and checked.
struct BundleArgument {
  std::string text;   // as messages show it (shownEscaped())
  std::string label;
  std::string path;
  Bytes container;
  PatchHeader header;
};

Result<BundleArgument> readBundleArgument(const std::string& text) {
  BundleArgument argument{shownEscaped(text), {}, {}, {}, {}};
  const size_t equals = text.find('=');
  if (equals == std::string::npos) return Error("falta el \"=\" entre la etiqueta y el parche");
  argument.label = text.substr(0, equals);
  argument.path = text.substr(equals + 1);
  if (auto label = checkLabel(argument.label); !label) return label.error();
  auto container = readPatchFile(realFileSystem(), argument.path);
  if (!container) return container.error();
  argument.container = std::move(*container);
  // Only a single container goes into a bundle, and only one whose whole stream reads.
  const std::span<const uint8_t> leading(argument.container.data(),
                                         std::min(argument.container.size(), bundleMagic.size()));
  if (std::equal(leading.begin(), leading.end(), bundleMagic.begin(), bundleMagic.end())) {
    return Error("es un paquete; un paquete se hace con parches de \"qlpatch make\"");
  }
  auto header = parseHeader(argument.container);
  if (!header) return header.error();
  if (auto counted = checkPatchBody(*header); !counted) return counted.error();
  argument.header = *header;
  return argument;
}

// Written beside `outputPath` and renamed into place (writeInPlaceOf).
Result<void> bundle(const std::string& outputPath, std::span<const std::string> allTexts) {
  auto split = splitBundleArguments(allTexts);
  if (!split) return split.error();
  const std::vector<std::string>& texts = split->releases;
  if (texts.empty()) return Error("un paquete necesita al menos un \"ETIQUETA=PARCHE\"");
  FileSystem& files = realFileSystem();
  std::vector<BundleArgument> arguments;
  for (const std::string& text : texts) {
    auto argument = readBundleArgument(text);
    if (!argument) return Error::wrap(shownEscaped(text), argument.error());
    for (const BundleArgument& earlier : arguments) {
      if (auto agree = checkReleasesAgree(earlier.text, PatchEntry{earlier.label, earlier.header}, argument->text,
                                          PatchEntry{argument->label, argument->header});
          !agree) {
        return agree.error();
      }
    }
    arguments.push_back(std::move(*argument));
  }
  std::vector<NamedInput> inputs;
  for (const BundleArgument& argument : arguments) inputs.push_back({argument.path, "el parche de " + argument.text});
  for (NamedInput& input : earlierInputs(split->anterior)) inputs.push_back(std::move(input));
  if (auto refused = checkOutputIsNoInput(files, outputPath, inputs); !refused) return refused.error();

  std::vector<PatchHeader> headers;
  for (const BundleArgument& argument : arguments) headers.push_back(argument.header);
  auto earlier = readEarlierTranslations(files, split->anterior, headers);
  if (!earlier) return earlier.error();

  std::vector<BundleEntry> entries;
  entries.reserve(arguments.size());
  for (const BundleArgument& argument : arguments) entries.push_back({argument.label, argument.container});
  const std::vector<uint8_t> encoded = encodeBundle(entries, *earlier);
  if (auto read = readPayload(encoded); !read) return read.error();  // reads as the installer reads it

  return writeInPlaceOf(files, outputPath, [&](const std::string& temporaryPath) {
    return files.writeWholeFile(temporaryPath, encoded);
  });
}

}  // namespace

int programMain(const std::vector<std::string>& arguments) {
  LineWriter& out = standardOutput();
  const std::string command = arguments.size() > 1 ? arguments[1] : "";
  Result<void> result = Error(std::string(usage));
  try {
    if (command == "make" && arguments.size() == 5) {
      result = make(arguments[2], arguments[3], arguments[4], out);
    } else if (command == "make" && arguments.size() == 7 && arguments[2] == "--formato" &&
               (arguments[3] == "1" || arguments[3] == "2")) {
      result = make(arguments[4], arguments[5], arguments[6], out, arguments[3] == "1" ? 1 : 2);
    } else if (command == "bundle" && arguments.size() >= 3) {
      result = bundle(arguments[2], std::span(arguments).subspan(3));
    } else if (command == "info" && arguments.size() == 3) {
      result = info(arguments[2], out);
    } else if (command == "apply" && arguments.size() == 5) {
      result = applyPatch(arguments[2], arguments[3], arguments[4]);
    } else if (command == "installer") {
      if (auto request = parseInstallerArguments(std::span(arguments).subspan(2))) {
        result = writeInstaller(realFileSystem(), *request, out);
      }
    }
  } catch (const std::bad_alloc&) {
    // The one exception the work can end in: told like any other failure.
    standardError().clearProgress();
    result = Error("no hay memoria suficiente para terminar; cierra otros programas y vuelve a intentarlo");
  }
  if (!result) {
    out.writeLine("qlpatch: " + result.error().message());
    return command.empty() || result.error().message() == usage ? 2 : 1;
  }
  return 0;
}

}  // namespace quillmere
