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
//   qlpatch installer [--linux] [--base BASE] [--traduccion VERSION] [--equipo NOMBRE]
//                     PARCHE SALIDA       writes the player's installer for PARCHE
//                                         from a built one, with no build, and the
//                                         translation's version and team in it
//
// This file only reads the command line: each command lives in its own folder (make/,
// bundle/, examine/ for info and apply, installer/), above how a patch is checked
// (check/), the container versions (format1/, format2/), the differ, the deflate
// encoder and what they share (common/).
#include <new>
#include <string>
#include <vector>

#include "patcher/platform/console.h"
#include "patcher/platform/file_system.h"
#include "patcher/platform/process.h"
#include "tools/qlpatch/bundle/bundle_command.h"
#include "tools/qlpatch/examine/apply_patch.h"
#include "tools/qlpatch/examine/info.h"
#include "tools/qlpatch/installer/write_installer.h"
#include "tools/qlpatch/make/make_patch.h"

namespace quillmere {
namespace {

// Arguments that fit no command: the usage line, and exit status 2.
const Error& errUsage() {
  static const Error error(
      "uso: qlpatch make [--formato 1|2] FRANCES ESPANOL SALIDA | qlpatch bundle SALIDA \"ETIQUETA=PARCHE\"... | "
      "qlpatch info PARCHE | qlpatch apply FRANCES PARCHE SALIDA | "
      "qlpatch installer [--linux] [--base BASE] [--traduccion VERSION] [--equipo NOMBRE] PARCHE SALIDA");
  return error;
}

Result<void> make(const std::string& frenchPath, const std::string& spanishPath, const std::string& outputPath,
                  LineWriter& out, FormatVersion format = FormatVersion::two) {
  PatchTuning tuning;
  tuning.format = format;
  return makePatch(realFileSystem(), frenchPath, spanishPath, outputPath, out, &standardError(), tuning);
}

}  // namespace

int programMain(const std::vector<std::string>& arguments) {
  LineWriter& out = standardOutput();
  FileSystem& files = realFileSystem();
  const std::string command = arguments.size() > 1 ? arguments[1] : "";
  Result<void> result = errUsage();
  try {
    if (command == "make" && arguments.size() == 5) {
      result = make(arguments[2], arguments[3], arguments[4], out);
    } else if (command == "make" && arguments.size() == 7 && arguments[2] == "--formato" &&
               (arguments[3] == "1" || arguments[3] == "2")) {
      result = make(arguments[4], arguments[5], arguments[6], out,
                    arguments[3] == "1" ? FormatVersion::one : FormatVersion::two);
    } else if (command == "bundle" && arguments.size() >= 3) {
      result = bundle(files, arguments[2], std::span(arguments).subspan(3));
    } else if (command == "info" && arguments.size() == 3) {
      result = info(files, arguments[2], out);
    } else if (command == "apply" && arguments.size() == 5) {
      result = applyPatch(files, arguments[2], arguments[3], arguments[4]);
    } else if (command == "installer") {
      if (auto request = parseInstallerArguments(std::span(arguments).subspan(2))) {
        result = writeInstaller(files, *request, out);
      }
    }
  } catch (const std::bad_alloc&) {
    // The one exception the work can end in: told like any other failure.
    standardError().clearProgress();
    result = Error("no hay memoria suficiente para terminar; cierra otros programas y vuelve a intentarlo");
  }
  if (!result) {
    out.writeLine("qlpatch: " + result.error().message());
    return command.empty() || result.error().is(errUsage()) ? 2 : 1;
  }
  return 0;
}

}  // namespace quillmere
