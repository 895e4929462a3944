#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "patcher/platform/process.h"

namespace quillmere {

Result<std::string> executablePath() {
  std::string path(4096, '\0');
  for (;;) {
    ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size());
    if (n < 0) {
      return Error(std::string("readlink /proc/self/exe: ") + std::strerror(errno));
    }
    if (static_cast<size_t>(n) < path.size()) {
      path.resize(static_cast<size_t>(n));
      return path;
    }
    path.resize(path.size() * 2);
  }
}

// A POSIX program runs with the rights it was started with; there is nothing to offer.
AdministratorRights administratorRights() { return {}; }

// A terminal belongs to the shell the program was started from.
bool consoleIsOwn() { return false; }

}  // namespace quillmere
