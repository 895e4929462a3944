#include "patcher/platform/executable_mode.h"

namespace quillmere {

// Windows runs a file by its name's extension; there is no mark to set.
Result<void> markExecutable(const std::string& path) {
  (void)path;
  return success();
}

}  // namespace quillmere
