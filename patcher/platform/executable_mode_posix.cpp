/*
 * Gives the execute bit to whoever has the read bit.
 */
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "patcher/platform/executable_mode.h"

namespace quillmere {

Result<void> markExecutable(const std::string& path) {
  struct stat info {};
  // 0444 >> 2 is 0111, so 0644 becomes 0755 and 0600 becomes 0700.
  if (::stat(path.c_str(), &info) != 0 ||
      ::chmod(path.c_str(), (info.st_mode & 07777) | ((info.st_mode & 0444) >> 2)) != 0) {
    return Error("chmod " + path + ": " + std::strerror(errno));
  }
  return success();
}

}  // namespace quillmere
