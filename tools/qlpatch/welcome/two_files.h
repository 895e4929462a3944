// Two files and no command, as dropping two files on qlpatch.exe gives them: the patch
// and the players' Windows installer in one go.
#pragma once

#include <string>

#include "patcher/platform/console.h"
#include "patcher/platform/file_system.h"
#include "tools/qlpatch/installer/installer_image.h"

namespace quillmere {

inline constexpr std::string_view twoFilesPatchName = "quillmere-es.qlpatch";
inline constexpr std::string_view twoFilesInstallerName = "quillmere-parche-es.exe";

struct TwoFilesRequest {
  std::string first;   // in the order given
  std::string second;
  InstallerKind kind = InstallerKind::windows;
  std::string basePath;  // empty: the base installer beside qlpatch
};

// True when both paths name existing files: then two arguments with no command are
// taken as the two files; otherwise they are arguments that fit no command.
bool areTwoFiles(FileSystem& files, const std::string& first, const std::string& second);

// Lists the two files as 1 and 2 in the order given and asks on `out` which is the
// French original; reads the answer from `in`. With "1" or "2" (spaces around it
// allowed), makes the patch from the French file to the other with makePatch() into
// twoFilesPatchName in the Spanish file's folder, then the installer with
// writeInstaller() into twoFilesInstallerName beside it, replacing files of those names,
// printing what they print. Any other answer, or the end of the input, changes nothing
// and fails saying why; so do makePatch()'s and writeInstaller()'s errors, unchanged.
Result<void> makeFromTwoFiles(FileSystem& files, const TwoFilesRequest& request, LineReader& in, LineWriter& out,
                              LineWriter* status);

}  // namespace quillmere
