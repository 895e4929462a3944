#include "patcher/settings/set_language.h"

#include <algorithm>
#include <optional>
#include <string_view>

#include "patcher/platform/path.h"

namespace quillmere {
namespace {

constexpr std::string_view settingsFolder = "sauvegardes";
constexpr std::string_view settingsName = "config.sav";
constexpr std::string_view copyName = "config.sav.antes-del-parche";
constexpr std::string_view temporarySuffix = ".patching";
// A real settings file is a few kilobytes; anything past this is not one, and is
// never read into memory whole.
constexpr uint64_t maxSettingsSize = uint64_t{4} << 20;

constexpr std::string_view languageKey = "langue";
constexpr std::string_view spanishTag = "es-ES";
// The record after the key, in the game's pickle serialisation: an optional MEMOIZE,
// then SHORT_BINUNICODE with a one-byte length of 5 and the tag.
constexpr uint8_t memoizeOpcode = 0x94;
constexpr uint8_t shortTextOpcode = 0x8C;
constexpr uint8_t tagLength = 5;

constexpr std::string_view warningLead =
    "Aviso: no se ha podido cambiar a español el idioma guardado:";
constexpr std::string_view warningRecovery =
    "Si el juego se abre en francés, borra sauvegardes\\config.sav. Se restablecerán los "
    "ajustes del juego, pero no se perderán tus partidas.";
constexpr std::string_view unexpectedFormat = "el archivo de ajustes tiene un formato inesperado";
constexpr std::string_view switched = "Idioma guardado cambiado a español.";

void warn(LineWriter& output, std::string_view text) {
  std::string line(warningLead);
  line += ' ';
  line += text;
  output.writeLine(line);
  output.writeLine(warningRecovery);
}

// The one-time copy, written whole and flushed beside its name, then moved into place
// only where nothing lies (a dangling link included, which stays as found): after any
// crash the copy is absent or complete, and a partial one left by a crash lies under
// the temporary name, which is never taken for the copy and is written anew. On
// failure the temporary file goes.
Result<void> writeCopy(FileSystem& fileSystem, const std::string& copyPath, std::span<const uint8_t> content) {
  const std::string temporaryPath = copyPath + std::string(temporarySuffix);
  if (auto written = fileSystem.writeWholeFile(temporaryPath, content); !written) {
    (void)fileSystem.remove(temporaryPath);
    return written.error();
  }
  if (auto moved = fileSystem.moveNoReplace(temporaryPath, copyPath); !moved) {
    (void)fileSystem.remove(temporaryPath);
    return moved.error();
  }
  return success();
}

}  // namespace

std::optional<size_t> findLanguageTag(std::span<const uint8_t> content) {
  auto key = std::search(content.begin(), content.end(), languageKey.begin(), languageKey.end());
  if (key == content.end()) return std::nullopt;
  size_t p = static_cast<size_t>(key - content.begin()) + languageKey.size();
  if (p < content.size() && content[p] == memoizeOpcode) ++p;
  if (content.size() - p < 2 + tagLength || content[p] != shortTextOpcode ||
      content[p + 1] != tagLength) {
    return std::nullopt;
  }
  return p + 2;
}

void setLanguage(FileSystem& fileSystem, LineWriter& output, const std::string& gameDir) {
  const std::string settingsPath = joinPath(gameDir, settingsFolder, settingsName);
  auto content = fileSystem.readWholeFile(settingsPath, maxSettingsSize);
  if (!content) {
    if (!content.error().isKind(ErrorKind::notFound)) warn(output, content.error().message());
    return;  // no settings yet: the game starts with its defaults
  }

  const auto tag = findLanguageTag(*content);
  if (!tag) {
    warn(output, unexpectedFormat);
    return;
  }
  auto tagBytes = std::span<uint8_t>(*content).subspan(*tag, tagLength);
  if (std::equal(tagBytes.begin(), tagBytes.end(), spanishTag.begin())) return;

  const std::string copyPath = joinPath(gameDir, settingsFolder, copyName);
  auto copyInfo = fileSystem.stat(copyPath);
  if (!copyInfo && copyInfo.error().isKind(ErrorKind::notFound)) {
    if (auto copied = writeCopy(fileSystem, copyPath, *content); !copied) {
      warn(output, copied.error().message());
      return;
    }
  }

  std::copy(spanishTag.begin(), spanishTag.end(), tagBytes.begin());
  const std::string temporaryPath = settingsPath + std::string(temporarySuffix);
  // A new file, never one written through an old name (a link to the copy, say), and
  // flushed before the rename, so that a power cut leaves the old or the new settings
  // under the real name, never an empty or partial file.
  if (auto written = fileSystem.writeWholeFile(temporaryPath, *content); !written) {
    warn(output, written.error().message());
    return;
  }
  if (auto renamed = fileSystem.rename(temporaryPath, settingsPath); !renamed) {
    (void)fileSystem.remove(temporaryPath);
    warn(output, renamed.error().message());
    return;
  }
  output.writeLine(switched);
}

}  // namespace quillmere
