// qlpatch: the translators' tool for making, inspecting and trying patches.
//
//   qlpatch make [--formato 1|2] [--anterior "ETIQUETA=ARCHIVO"]... FRANCES ESPANOL SALIDA
//                                         writes the patch from FRANCES to ESPANOL
//                                         (version 2 unless told otherwise); FRANCES
//                                         must not be a translation an --anterior
//                                         file makes
//   qlpatch bundle SALIDA "ETIQUETA=PARCHE"... [--anterior "ETIQUETA=ARCHIVO"]...
//                                         puts patches for several French releases
//                                         into one bundle, each named by its label;
//                                         each --anterior names an earlier patch,
//                                         bundle or installer whose translations it
//                                         updates, and those it updated itself
//   qlpatch info PARCHE                   prints the header and the operation counts
//                                         (for a bundle, of every release, and its
//                                         earlier translations)
//   qlpatch apply FRANCES PARCHE SALIDA   applies it with the installer's own engine
//                                         (from a bundle, the French file's release)
//   qlpatch installer [--linux] [--base BASE] [--traduccion VERSION] [--equipo NOMBRE]
//                     PARCHE SALIDA       writes the player's installer for PARCHE
//                                         from a built one, with no build, and the
//                                         translation's version and team in it
//   qlpatch ARCHIVO ARCHIVO               two files dropped on it: asks which is the
//                                         French one, then makes the patch and the
//                                         Windows installer in the Spanish file's folder
//   qlpatch, qlpatch --help, qlpatch ayuda   a short help; qlpatch --version
//
// This file only reads the command line: each command lives in its own folder (make/,
// bundle/, examine/ for info and apply, installer/, welcome/ for the help and the two
// dropped files), above how a patch is checked (check/), the container versions
// (format1/, format2/), the differ, the deflate encoder and what they share (common/).
#include <new>
#include <string>
#include <vector>

#include "patcher/main/messages.h"
#include "patcher/platform/console.h"
#include "patcher/platform/file_system.h"
#include "patcher/platform/process.h"
#include "tools/qlpatch/bundle/bundle_command.h"
#include "tools/qlpatch/examine/apply_patch.h"
#include "tools/qlpatch/examine/info.h"
#include "tools/qlpatch/installer/write_installer.h"
#include "tools/qlpatch/make/make_patch.h"
#include "tools/qlpatch/welcome/help_text.h"
#include "tools/qlpatch/welcome/two_files.h"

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

// Lines for someone who has read none of them yet.
void writeHelp(LineWriter& out) {
  for (const std::string& line : helpLines(nativePathStyle())) out.writeLine(line);
}

// The window of a program started by a double-click closes as soon as it ends: what it
// printed stays until Enter.
void waitForEnter(LineReader& in, LineWriter& out) {
  out.writeLine(messages::pressEnter);
  (void)in.readLine();
}

bool isCommand(const std::string& word) {
  for (const char* command : {"make", "bundle", "info", "apply", "installer", "ayuda"}) {
    if (word == command) return true;
  }
  return word.starts_with("-");
}

}  // namespace

int programMain(const std::vector<std::string>& arguments) {
  LineWriter& out = standardOutput();
  FileSystem& files = realFileSystem();
  BufferedLineReader in(standardInput());
  const std::string command = arguments.size() > 1 ? arguments[1] : "";
  if (arguments.size() <= 1) {
    writeHelp(out);
    if (consoleIsOwn()) waitForEnter(in, out);
    return 2;
  }
  if (arguments.size() == 2 && (command == "--help" || command == "ayuda")) {
    writeHelp(out);
    return 0;
  }
  if (arguments.size() == 2 && command == "--version") {
    out.writeLine(versionLine());
    return 0;
  }
  const bool twoFiles = arguments.size() == 3 && !isCommand(command) && areTwoFiles(files, arguments[1], arguments[2]);
  Result<void> result = errUsage();
  try {
    if (twoFiles) {
      result = makeFromTwoFiles(files, {arguments[1], arguments[2], InstallerKind::windows, ""}, in, out,
                                &standardError());
    } else if (command == "make") {
      if (auto request = parseMakeArguments(std::span(arguments).subspan(2))) {
        result = makeCommand(files, *request, out, &standardError());
      }
    } else if (command == "bundle" && arguments.size() >= 3) {
      result = bundle(files, arguments[2], std::span(arguments).subspan(3), out);
    } else if (command == "info" && arguments.size() == 3) {
      result = info(files, arguments[2], out);
    } else if (command == "apply" && arguments.size() == 5) {
      result = applyPatch(files, arguments[2], arguments[3], arguments[4], out);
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
  int status = 0;
  if (!result) {
    out.writeLine("qlpatch: " + result.error().message());
    status = result.error().is(errUsage()) ? 2 : 1;
  }
  if (twoFiles) waitForEnter(in, out);
  return status;
}

}  // namespace quillmere
