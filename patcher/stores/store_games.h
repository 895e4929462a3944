// Finding the game in the libraries of the stores that sell it, when it is neither
// given nor next to the installer.
//
// Only the stores' own lists are read: Steam's library list and app manifests, GOG
// Galaxy's and Epic's registrations, and the Heroic launcher's lists of installed GOG
// and Epic games. A folder counts when it holds "Quillmere.exe" (or the French copy
// alone, as an interrupted installation leaves it). Nothing is written; the lists are
// outside input, so each is a regular file read up to a size cap, damaged ones are
// skipped, the folders visited are counted and the search stops at a time budget.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "patcher/platform/file_system.h"
#include "patcher/platform/result.h"
#include "patcher/platform/store_lookup.h"

namespace quillmere::stores {

enum class Store { steam, gog, epic, heroic };

// "Steam", "GOG", "Epic", "Heroic": as the player knows them.
std::string_view storeName(Store store);

struct FoundGame {
  Store store;
  std::string folder;  // as the store lists it, cleaned
  bool operator==(const FoundGame&) const = default;
};

// Which stores' lists a platform has: the Windows build reads the registry and
// %ProgramData%, the Linux build the player's home (Steam, its Flatpak, Heroic).
enum class StorePlatform { windows, linux };

// What the search reads through; the real one is realStoreAccess(), tests fake the
// registry, the environment and the clock.
struct StoreAccess {
  FileSystem& fileSystem;
  std::function<std::optional<std::string>(RegistryRoot, std::string_view key, std::string_view name)>
      registryText;
  std::function<std::vector<std::string>(RegistryRoot, std::string_view key, size_t limit)> registrySubkeys;
  std::function<std::optional<std::string>(std::string_view name)> environment;
  std::function<Result<std::vector<std::string>>(const std::string& path, size_t limit)> listFolder;
  // True once the search has used up its time.
  std::function<bool()> outOfTime;
};

// Limits on what one search reads.
inline constexpr uint64_t storeFileLimit = uint64_t{4} << 20;  // a list or a manifest, in bytes
inline constexpr size_t steamLibraryLimit = 64;
inline constexpr size_t folderEntryLimit = 1000;  // names taken from one folder or key
inline constexpr size_t storeOperationLimit = 4000;  // reads, listings and folders looked into
inline constexpr std::chrono::milliseconds storeTimeBudget{300};

// The platform's registry, environment and folders, with a clock that runs out
// `storeTimeBudget` after this call.
StoreAccess realStoreAccess(FileSystem& fileSystem);

// The folders holding the game, in the order Steam (its libraries in their listed
// order), GOG, Epic, Heroic; one folder found through two lists (a link, another
// spelling) is given once, by the first.
std::vector<FoundGame> findInStores(StoreAccess& access, StorePlatform platform);

// The Windows build's own platform, or Linux's.
StorePlatform nativeStorePlatform();

}  // namespace quillmere::stores
