// The translation's version and its team, as an installer carries them (FORMAT.md,
// "The translation's version"): a Windows installer in its version resource
// (ProductVersion and CompanyName), a Linux one in a record after its added payload.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "patcher/platform/result.h"

namespace quillmere {

struct Translation {
  std::optional<std::string> version;  // UTF-8
  std::optional<std::string> team;     // UTF-8
  bool operator==(const Translation&) const = default;
  bool empty() const { return !version && !team; }
};

// The longest version and team name, in characters (UTF-16 units, as the version
// resource holds them); the build gives each that much room and one more for its NUL.
inline constexpr size_t maxVersionLength = 32;
inline constexpr size_t maxTeamLength = 64;

// `base` with what `given` holds put over it.
Translation mergedTranslation(const Translation& base, const Translation& given);

// Refuse, in Spanish, a version that is empty, longer than maxVersionLength, or holds
// anything but ASCII letters, digits and ". - + _"; or a team name that is empty, longer
// than maxTeamLength, not UTF-8, nothing but spaces, or holding control characters.
Result<void> checkVersion(std::string_view version);
Result<void> checkTeam(std::string_view team);

// The version's numbers when it is numeric (one to four numbers of 0 to 65535 with
// dots between them, "1.1" as 1.1.0.0); nullopt otherwise.
std::optional<std::array<uint16_t, 4>> numericVersion(std::string_view version);

// The lines `qlpatch installer` and `info` print for what an installer carries:
// "versión de la traducción: …" and "equipo: …", each when there.
std::vector<std::string> describeTranslation(const Translation& translation);

// The Linux installer's record: magic "QLTRAD01", the version's and the team's length
// in bytes (2 bytes each, little-endian, 0 when absent), then both texts. Empty for an
// empty translation.
inline constexpr std::string_view translationRecordMagic = "QLTRAD01";
std::vector<uint8_t> encodeTranslationRecord(const Translation& translation);
// nullopt when `bytes` are not exactly one sound record.
std::optional<Translation> decodeTranslationRecord(std::span<const uint8_t> bytes);

}  // namespace quillmere
