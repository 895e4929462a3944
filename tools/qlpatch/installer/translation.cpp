/*
 * Validates, merges, prints and serialises the version and team of a translation. A Translation
 * becomes a byte record in encodeTranslationRecord and comes back through decodeTranslationRecord,
 * which runs checkVersion and checkTeam on the texts it finds. The encoder runs neither check, so
 * a caller that needs its record to read back has to check the texts first. The functions share no
 * state, and the two checks return a refusal as a message in Spanish.
 */
#include "tools/qlpatch/installer/translation.h"

#include <algorithm>

#include "patcher/platform/utf16.h"
#include "tools/qlpatch/common/label_text.h"

namespace quillmere {
namespace {

uint16_t littleEndian16(std::span<const uint8_t> bytes, size_t at) {
  return static_cast<uint16_t>(bytes[at] | bytes[at + 1] << 8);
}

}  // namespace

// A field that is set wins even when its text is empty, since presence is tested and not length.
Translation mergedTranslation(const Translation& base, const Translation& given) {
  return {given.version ? given.version : base.version, given.team ? given.team : base.team};
}

Result<void> checkVersion(std::string_view version) {
  const bool sound = !version.empty() && version.size() <= maxVersionLength &&
                     std::all_of(version.begin(), version.end(), [](char c) {
                       // The ranges are spelled out so that no locale plays a part; the bytes of a
                       // UTF-8 "ó" fall outside them whether char is signed or not.
                       return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                              c == '.' || c == '-' || c == '+' || c == '_';
                     });
  if (sound) return success();
  return Error("la versión de la traducción " + shownEscaped(version) + " no vale: ha de tener de 1 a " +
               std::to_string(maxVersionLength) +
               " caracteres, solo letras sin acento, cifras, puntos, guiones, \"+\" o \"_\" (por ejemplo 1.1)");
}

Result<void> checkTeam(std::string_view team) {
  // Length is counted in UTF-16 units, so "ñ" is one and a character beyond U+FFFF is two. Text
  // that does not come back identical from the round trip is refused as not being UTF-8.
  const std::u16string units = utf8ToUtf16(team);
  const bool sound =
      !units.empty() && units.size() <= maxTeamLength && utf16ToUtf8(units) == team &&
      std::any_of(units.begin(), units.end(), [](char16_t u) { return u != u' '; }) &&
      std::none_of(units.begin(), units.end(), [](char16_t u) { return u < 0x20 || (u >= 0x7F && u < 0xA0); });
  if (sound) return success();
  return Error("el nombre del equipo " + shownEscaped(team) + " no vale: ha de tener de 1 a " +
               std::to_string(maxTeamLength) + " caracteres de una línea, sin caracteres de control");
}

std::optional<std::array<uint16_t, 4>> numericVersion(std::string_view version) {
  std::array<uint16_t, 4> numbers{};
  size_t count = 0;
  size_t start = 0;
  while (true) {
    const size_t dot = std::min(version.find('.', start), version.size());
    const std::string_view part = version.substr(start, dot - start);
    // Testing `count` first keeps the store below inside the array, and at most five digits keep
    // std::stoul from throwing. For "1." the second part starts at the end of the text and is
    // empty, so it is refused.
    if (count == 4 || part.empty() || part.size() > 5 ||
        !std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      return std::nullopt;
    }
    const unsigned long value = std::stoul(std::string(part));
    // Five digits still reach 99999, beyond what 16 bits hold.
    if (value > 0xFFFF) return std::nullopt;
    numbers[count++] = static_cast<uint16_t>(value);
    if (dot == version.size()) return numbers;
    start = dot + 1;
  }
}

std::vector<std::string> describeTranslation(const Translation& translation) {
  std::vector<std::string> lines;
  // A team or version read from an image is shown escaped when it would not show as itself.
  const auto shown = [](const std::string& text) { return checkLabel(text).ok() ? text : shownEscaped(text); };
  if (translation.version) lines.push_back("versión de la traducción: " + shown(*translation.version));
  if (translation.team) lines.push_back("equipo: " + shown(*translation.team));
  return lines;
}

std::vector<uint8_t> encodeTranslationRecord(const Translation& translation) {
  if (translation.empty()) return {};
  const std::string version = translation.version.value_or("");
  const std::string team = translation.team.value_or("");
  std::vector<uint8_t> record(translationRecordMagic.begin(), translationRecordMagic.end());
  // An absent text is written as length 0, just like an empty one. {"1.1", nullopt} gives the
  // lengths 3 and 0 and a record of 8 + 4 + 3 = 15 bytes.
  for (size_t size : {version.size(), team.size()}) {
    record.push_back(static_cast<uint8_t>(size));
    record.push_back(static_cast<uint8_t>(size >> 8));
  }
  record.insert(record.end(), version.begin(), version.end());
  record.insert(record.end(), team.begin(), team.end());
  return record;
}

std::optional<Translation> decodeTranslationRecord(std::span<const uint8_t> bytes) {
  constexpr size_t head = 12;
  if (bytes.size() < head || !std::equal(translationRecordMagic.begin(), translationRecordMagic.end(), bytes.begin())) {
    return std::nullopt;
  }
  const size_t versionSize = littleEndian16(bytes, 8);
  const size_t teamSize = littleEndian16(bytes, 10);
  // The exact size keeps both reads below within `bytes` and refuses trailing bytes. Two zero
  // lengths are refused because an empty translation has no record.
  if (bytes.size() != head + versionSize + teamSize || versionSize + teamSize == 0) return std::nullopt;
  const auto text = [&](size_t at, size_t size) {
    return std::string(reinterpret_cast<const char*>(bytes.data()) + at, size);
  };
  Translation translation;
  if (versionSize != 0) translation.version = text(head, versionSize);
  if (teamSize != 0) translation.team = text(head + versionSize, teamSize);
  // What qlpatch would not write is not taken for a record.
  if ((translation.version && !checkVersion(*translation.version).ok()) ||
      (translation.team && !checkTeam(*translation.team).ok())) {
    return std::nullopt;
  }
  return translation;
}

}  // namespace quillmere
