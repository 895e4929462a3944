// POSIX has no registry; the environment and folders as the C library gives them.
#include <dirent.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "patcher/platform/store_lookup.h"

namespace quillmere {

// Both parameters go unused: the answer is nothing whatever is asked, so callers need no platform
// check of their own.
std::optional<std::string> readRegistryText(RegistryRoot, std::string_view, std::string_view) {
  return std::nullopt;
}

std::vector<std::string> registrySubkeys(RegistryRoot, std::string_view, size_t) { return {}; }

std::optional<std::string> environmentVariable(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  // A variable set to an empty text counts as not set, the same answer as for a missing one.
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

Result<std::vector<std::string>> listFolder(const std::string& path, size_t limit) {
  std::unique_ptr<DIR, int (*)(DIR*)> folder(::opendir(path.c_str()), ::closedir);
  if (!folder) return Error("list " + path + ": " + std::strerror(errno));
  std::vector<std::string> names;
  while (names.size() < limit) {
    // readdir returns null both at the end and on failure, and only a failure sets errno. Zeroing
    // it before the call tells the two apart; a stale value would turn a normal end into an error.
    // A failure midway drops the names gathered so far.
    errno = 0;
    const dirent* entry = ::readdir(folder.get());
    if (entry == nullptr) {
      if (errno != 0) return Error("list " + path + ": " + std::strerror(errno));
      break;
    }
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  return names;
}

}  // namespace quillmere
