// What the game stores' lists are found through, beyond plain files: the Windows
// registry, the environment and folder listings. Read-only, each bounded.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "patcher/platform/result.h"

namespace quillmere {

enum class RegistryRoot { currentUser, localMachine };

// The text value `name` of the key `key` ("Software\Valve\Steam"), or nothing when
// the key, the value or a registry is missing, or the value is not a text or is
// longer than 32 768 characters. Always nothing on POSIX.
std::optional<std::string> readRegistryText(RegistryRoot root, std::string_view key,
                                            std::string_view name);

// The names of the subkeys of `key`, at most `limit` of them; none when the key or a
// registry is missing. Always none on POSIX.
std::vector<std::string> registrySubkeys(RegistryRoot root, std::string_view key, size_t limit);

// The value of the environment variable `name` as UTF-8, or nothing when it is not
// set or empty.
std::optional<std::string> environmentVariable(std::string_view name);

// The names in the folder `path` ("." and ".." left out), in the system's order, at
// most `limit` of them. Fails as "list PATH: system message".
Result<std::vector<std::string>> listFolder(const std::string& path, size_t limit);

}  // namespace quillmere
