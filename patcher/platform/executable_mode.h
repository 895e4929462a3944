// Marking a file as a program its owner and others may run, where the platform keeps
// such a mark (POSIX: the execute bits, given to whoever may read the file); elsewhere
// (Windows) nothing to do. An error reads "chmod PATH: message".
#pragma once

#include <string>

#include "patcher/platform/result.h"

namespace quillmere {

Result<void> markExecutable(const std::string& path);

}  // namespace quillmere
