// Switching the language the game keeps in its saved settings to Spanish.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "patcher/platform/console.h"
#include "patcher/platform/file_system.h"

namespace quillmere {

// Rewrites the five-byte language tag of "sauvegardes/config.sav" in `gameDir` to
// "es-ES", keeping a one-time copy "config.sav.antes-del-parche". Never fails: a
// missing settings file or a tag already Spanish is silence; anything that stops the
// switch prints a two-line warning to `output`. The settings file is only ever
// replaced whole, by renaming a fully written and flushed temporary file over it.
void setLanguage(FileSystem& fileSystem, LineWriter& output, const std::string& gameDir);

// The offset of the five language-tag bytes in the settings `content`, or nothing
// when its first "langue" key is not followed by a short text of five bytes (with or
// without the memo byte between them).
std::optional<size_t> findLanguageTag(std::span<const uint8_t> content);

}  // namespace quillmere
