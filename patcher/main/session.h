// What a run of the installer talks to. The program passes the real process, console
// and file system; tests pass their own, so the whole dialogue runs in-process.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "patcher/platform/console.h"
#include "patcher/platform/file_system.h"
#include "patcher/platform/process.h"
#include "patcher/platform/result.h"
#include "patcher/stores/store_games.h"

namespace quillmere {

inline constexpr std::string_view gameFileName = "Quillmere.exe";
inline constexpr std::string_view backupFileName = "Quillmere (original FR).exe";
inline constexpr std::string_view temporaryFileName = "Quillmere.exe.patching";

struct Session {
  std::span<const uint8_t> payload;          // the built-in patch container
  std::vector<std::string> arguments;        // the program's own name first
  std::function<Result<std::string>()> executablePath;
  LineReader& stdinReader;                   // the one reader for the whole run
  LineWriter& output;
  FileSystem& fileSystem;
  AdministratorRights administrator{};     // none unless the platform has them
  // The game's folders in the player's store libraries; no search when unset.
  std::function<std::vector<stores::FoundGame>()> findInStores{};
};

}  // namespace quillmere
