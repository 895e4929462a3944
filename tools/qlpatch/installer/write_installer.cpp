/*
 * Makes a player's installer out of a built one and a patch, and reads the command's arguments
 * into the request for it. The translation's texts and the output path are checked first, then the
 * patch is decoded to its end and the new image is built in memory. The image goes to a temporary
 * file, which is read back and compared with the same patch and base bytes before it takes the
 * output's place. The report comes last, its size and digest taken from the bytes read back.
 */
#include "tools/qlpatch/installer/write_installer.h"

#include <algorithm>

#include "patcher/patch/bundle.h"
#include "patcher/platform/executable_mode.h"
#include "patcher/platform/path.h"
#include "patcher/platform/process.h"
#include "patcher/platform/sha256.h"
#include "tools/qlpatch/check/patch_body.h"
#include "tools/qlpatch/common/label_text.h"
#include "tools/qlpatch/common/output_file.h"
#include "tools/qlpatch/common/patch_file.h"

namespace quillmere {
namespace {

// A release's label as messages show it: as it is, or escaped when it would not show
// as itself (a bundle made before such labels were refused), as `qlpatch info` does.
std::string shownLabel(const std::string& label) {
  return checkLabel(label).ok() ? label : shownEscaped(label);
}

// The patch's bytes, once every release in it reads to its end.
Result<Bytes> readPatch(FileSystem& files, const std::string& path) {
  auto patch = readPatchFile(files, path);
  if (!patch) return Error::wrap(quoted(path), patch.error());
  auto releases = parsePayload(*patch);
  if (!releases) return Error::wrap(quoted(path), releases.error());
  // Parsing alone lets through a release whose operation stream stops short of its end;
  // checkPatchBody() finds it here, before the base is even read.
  for (const PatchEntry& release : *releases) {
    if (auto counted = checkPatchBody(release.header); !counted) {
      // In a bundle the error names the release at fault, as in "GOG"; a release without a label
      // can only be named by its file.
      return Error::wrap(release.label.empty() ? quoted(path) : shownEscaped(release.label), counted.error());
    }
  }
  return std::move(*patch);
}

// The checks on the file written, read back from the disk.
Result<Bytes> readBack(FileSystem& files, const std::string& path, InstallerKind kind,
                       std::span<const uint8_t> patch, std::span<const uint8_t> base, const Translation& given) {
  auto written = files.readWholeFile(path);
  if (!written) return written.error();
  auto installer = readInstaller(*written, kind);
  if (!installer) return installer.error();
  // The four-iterator std::equal() compares lengths too, so a payload cut short or with bytes
  // after it fails as well.
  if (!installer->payloadAdded ||
      !std::equal(installer->payload.begin(), installer->payload.end(), patch.begin(), patch.end())) {
    return Error("el instalador escrito no lleva el parche tal cual");
  }
  if (auto releases = parsePayload(installer->payload); !releases) return releases.error();
  // The programs are compared without their payloads. The base is stripped too, since an installer
  // written earlier can serve as base and already holds one. The translation is the one change
  // allowed, so it is put into the base's program before comparing.
  auto program = installerWithoutPayload(*written, kind);
  if (!program) return program.error();
  auto baseProgram = installerWithoutPayload(base, kind);
  if (!baseProgram) return baseProgram.error();
  auto expected = programWithTranslation(*baseProgram, kind, given);
  if (!expected) return expected.error();
  if (*program != *expected) return Error("el programa del instalador escrito no es el de la base");
  auto baseImage = readInstaller(base, kind);
  if (!baseImage) return baseImage.error();
  // What was given wins and the rest is the base's: a base of team "E" with "1.2" given must read
  // back as both.
  if (installer->translation != mergedTranslation(baseImage->translation, given)) {
    return Error("el instalador escrito no lleva la versión de la traducción pedida");
  }
  return std::move(*written);
}

}  // namespace

std::optional<InstallerRequest> parseInstallerArguments(std::span<const std::string> arguments) {
  InstallerRequest request;
  bool linuxSeen = false;
  bool baseSeen = false;
  size_t i = 0;
  // Options are taken from the front until an argument fits none of them. One that is repeated or
  // lacks its value stops the loop too and counts as a path: `--linux --linux p o` leaves three
  // and is refused.
  for (; i < arguments.size(); ++i) {
    const bool valued = i + 1 < arguments.size();
    if (arguments[i] == "--linux" && !linuxSeen) {
      linuxSeen = true;
      request.kind = InstallerKind::linux;
    } else if (arguments[i] == "--base" && !baseSeen && valued && !arguments[i + 1].empty()) {
      baseSeen = true;
      request.basePath = arguments[++i];
    } else if (arguments[i] == "--traduccion" && !request.translation.version && valued) {
      // An empty value is kept, unlike that of --base: it counts as given, so checkVersion()
      // judges it instead of the base's version being used in silence.
      request.translation.version = arguments[++i];
    } else if (arguments[i] == "--equipo" && !request.translation.team && valued) {
      request.translation.team = arguments[++i];
    } else {
      break;
    }
  }
  // `--base p o` ends here: "p" went to the option and only "o" is left.
  if (arguments.size() - i != 2) return std::nullopt;
  request.patchPath = arguments[i];
  request.outputPath = arguments[i + 1];
  return request;
}

std::string basePathBeside(PathStyle style, std::string_view qlpatchPath, InstallerKind kind) {
  // A bare "qlpatch.exe" has no folder, and the result is then the file name alone.
  return joinPath(style, directoryOf(style, qlpatchPath),
                  kind == InstallerKind::windows ? "quillmere-parche-es.exe" : "quillmere-parche-es");
}

Result<void> writeInstaller(FileSystem& files, const InstallerRequest& request, LineWriter& out) {
  std::string basePath = request.basePath;
  if (basePath.empty()) {
    auto qlpatch = executablePath();
    if (!qlpatch) return qlpatch.error();
    basePath = basePathBeside(nativePathStyle(), *qlpatch, request.kind);
  }
  const Translation& given = request.translation;
  if (given.version) {
    if (auto checked = checkVersion(*given.version); !checked) return checked.error();
  }
  if (given.team) {
    if (auto checked = checkTeam(*given.team); !checked) return checked.error();
  }
  const std::string& output = request.outputPath;
  const NamedInput inputs[] = {{basePath, "el instalador base"}, {request.patchPath, "el parche"}};
  // This must come before the write: the temporary file is renamed over the output, which would
  // replace the base or the patch.
  if (auto refused = checkOutputIsNoInput(files, output, inputs); !refused) return refused.error();

  auto patch = readPatch(files, request.patchPath);
  if (!patch) return patch.error();
  auto base = files.readWholeFile(basePath);
  if (!base) {
    // Only a base looked for by default gets the hint about --base; for a path the user gave, the
    // plain error is enough.
    if (request.basePath.empty() && base.error().isKind(ErrorKind::notFound)) {
      return Error::wrap("no se encuentra el instalador base junto a qlpatch (indícalo con --base)", base.error());
    }
    return base.error();
  }
  const std::string baseContext = "el instalador base " + quoted(basePath);
  auto installer = installerWithPayload(*base, request.kind, *patch, given);
  if (!installer) return Error::wrap(baseContext, installer.error());

  Bytes written;
  // Whatever can refuse the file runs inside this callback, while the file still has its temporary
  // name.
  auto done = writeInPlaceOf(files, output, [&](const std::string& temporaryPath) -> Result<void> {
    if (auto wrote = files.writeWholeFile(temporaryPath, *installer); !wrote) return wrote.error();
    // The temporary file is the one marked, as a rename keeps a file's mode.
    if (request.kind == InstallerKind::linux) {
      if (auto marked = markExecutable(temporaryPath); !marked) return marked.error();
    }
    auto checked = readBack(files, temporaryPath, request.kind, *patch, *base, given);
    if (!checked) return Error::wrap("el instalador escrito no se ha podido comprobar", checked.error());
    written = std::move(*checked);
    return success();
  });
  if (!done) return done.error();

  // readPatch() hands back bytes only, so the releases are parsed again for the report.
  auto releases = parsePayload(*patch);
  if (!releases) return releases.error();
  out.writeLine("instalador " + kindName(request.kind) + ": " + output);
  for (const PatchEntry& release : *releases) {
    const std::string label = release.label.empty() ? "" : " (" + shownLabel(release.label) + ")";
    out.writeLine("versión francesa" + label + ": " + hexDigest(release.header.fromHash));
  }
  out.writeLine("tamaño: " + std::to_string(written.size()) + " bytes");
  out.writeLine("SHA-256: " + hexDigest(sha256Of(written)));
  // Read from the file written and not from the request, so that a team passed on from the base is
  // printed too.
  auto carried = readInstaller(written, request.kind);
  if (!carried) return carried.error();
  for (const std::string& line : describeTranslation(carried->translation)) out.writeLine(line);
  // A warning, not a refusal: the installer is already in place. A team that comes from the base
  // is not judged again.
  if (given.team) {
    if (auto warning = garbledTextWarning("el nombre del equipo", "lo", *given.team)) out.writeLine(*warning);
  }
  return success();
}

}  // namespace quillmere
