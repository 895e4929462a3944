// `qlpatch installer`: the player's installer written from a built one (the base) and
// a patch, with no build (installer_image.h says how the image changes).
#pragma once

#include <optional>
#include <span>
#include <string>

#include "patcher/platform/console.h"
#include "patcher/platform/file_system.h"
#include "patcher/platform/path.h"
#include "tools/qlpatch/installer/installer_image.h"

namespace quillmere {

struct InstallerRequest {
  InstallerKind kind = InstallerKind::windows;
  std::string basePath;  // empty: the base installer beside qlpatch's own executable
  std::string patchPath;
  std::string outputPath;
  Translation translation = {};  // --traduccion and --equipo; what is not given is the base's
};

// The arguments after "installer": [--linux] [--base BASE] [--traduccion VERSION]
// [--equipo NOMBRE] PATCH OUT, the options in any order; nullopt for anything else.
std::optional<InstallerRequest> parseInstallerArguments(std::span<const std::string> arguments);

// The base installer's file name beside qlpatch's executable, `qlpatchPath`, the
// installers of both kinds lying beside qlpatch as in the release archive:
//   (windows style, "C:\herramientas\qlpatch.exe", windows) => "C:\herramientas\quillmere-parche-es.exe"
//   (posix style, "/opt/herramientas/qlpatch", linux)       => "/opt/herramientas/quillmere-parche-es"
std::string basePathBeside(PathStyle style, std::string_view qlpatchPath, InstallerKind kind);

// Writes the installer of `request.kind` for the patch or bundle at
// `request.patchPath` to `request.outputPath`, beside it under a temporary name
// renamed into place; a Linux installer is marked executable. Before the rename it
// reads the file written back, parses its payload with the installer's own parser and
// checks that the payload is the patch's bytes and the program the base's. Then it
// prints the releases the installer serves (labels and French digests), its size and
// its SHA-256, then the translation's version and team it carries.
//
// Refuses, writing nothing: a version or team name that checkVersion() or checkTeam()
// refuses, an output path that is the base or the patch
// (checkOutputIsNoInput()), a patch that is missing, is not a patch or bundle, or is
// damaged (readPatchFile(), parsePayload(), then every release's stream read to its
// end with checkPatchBody()), a missing base, and a base that readInstaller() or
// installerWithPayload() refuses.
Result<void> writeInstaller(FileSystem& files, const InstallerRequest& request, LineWriter& out);

}  // namespace quillmere
