/*
 * Asks which of two files is the French one, then runs makePatch() and writeInstaller() in turn,
 * joined by the path of the patch on disk. The answer is settled before either runs, so a bad one
 * leaves the folder as it was.
 */
#include "tools/qlpatch/welcome/two_files.h"

#include "patcher/platform/path.h"
#include "tools/qlpatch/installer/write_installer.h"
#include "tools/qlpatch/make/make_patch.h"

namespace quillmere {
namespace {

// `line` without the line end and the spaces around it.
std::string trimmed(const std::string& line) {
  const size_t first = line.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return "";
  // substr() takes a length, hence the + 1: in " 2\r\n" first and last are both 1, giving "2".
  return line.substr(first, line.find_last_not_of(" \t\r\n") - first + 1);
}

}  // namespace

bool areTwoFiles(FileSystem& files, const std::string& first, const std::string& second) {
  for (const std::string* path : {&first, &second}) {
    auto info = files.stat(*path);
    if (!info || info->isDirectory) return false;
  }
  return true;
}

Result<void> makeFromTwoFiles(FileSystem& files, const TwoFilesRequest& request, LineReader& in, LineWriter& out,
                              LineWriter* status) {
  out.writeLine("1: " + request.first);
  out.writeLine("2: " + request.second);
  out.writeLine("¿Cuál es el Quillmere.exe francés original, sin traducir? Escribe 1 o 2 y pulsa Intro:");
  const std::string line = in.readLine();
  const std::string answer = trimmed(line);
  // Tests the line as read, not the trimmed answer: blanks alone get the message below instead.
  if (line.empty()) return Error("no ha llegado ninguna respuesta, así que no se ha hecho nada");
  if (answer != "1" && answer != "2") {
    return Error("la respuesta no es 1 ni 2, así que no se ha hecho nada; vuelve a empezar y escribe 1 o 2");
  }
  const bool firstIsFrench = answer == "1";
  const std::string& french = firstIsFrench ? request.first : request.second;
  const std::string& spanish = firstIsFrench ? request.second : request.first;
  const std::string folder = directoryOf(spanish);
  const std::string patchPath = joinPath(folder, twoFilesPatchName);
  // A failed patch stops here, before the installer; if writeInstaller() fails later, the finished
  // patch is not removed here.
  if (auto made = makePatch(files, french, spanish, patchPath, out, status); !made) return made.error();
  InstallerRequest installer{request.kind, request.basePath, patchPath, joinPath(folder, twoFilesInstallerName)};
  return writeInstaller(files, installer, out);
}

}  // namespace quillmere
