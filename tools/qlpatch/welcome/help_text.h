// What qlpatch says when it is given nothing to do: started by a double-click, or asked
// with "--help" or "ayuda".
#pragma once

#include <string>
#include <vector>

#include "patcher/platform/path.h"

namespace quillmere {

// The tool's version, as `qlpatch --version` prints it: "qlpatch 1.0.0".
std::string versionLine();

// The short Spanish help: what qlpatch is, the way of dropping two files on it, then
// each command on a line of its own with an example, the paths in `style`.
std::vector<std::string> helpLines(PathStyle style);

}  // namespace quillmere
