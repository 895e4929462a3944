// The process: its entry, its arguments and where its executable lies.
#pragma once

#include <string>
#include <vector>

#include "patcher/platform/result.h"

namespace quillmere {

// Each program defines this; the platform's entry point calls it with the
// command-line arguments as UTF-8 (the program's own name first) and exits with the
// status it returns.
int programMain(const std::vector<std::string>& arguments);

// The path of the running executable.
Result<std::string> executablePath();

}  // namespace quillmere
