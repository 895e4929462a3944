#include "patcher/main/find_game.h"

#include <algorithm>
#include <optional>

#include "patcher/main/messages.h"
#include "patcher/platform/path.h"

namespace quillmere {
namespace {

bool isAsciiSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// White space beyond ASCII, in UTF-8: a folder pasted from a text or a web page
// may carry a no-break space (U+00A0) or a typographic one. The Unicode White_Space
// characters: U+0085, U+00A0, U+1680, U+2000-U+200A, U+2028, U+2029, U+202F,
// U+205F, U+3000.
constexpr std::string_view unicodeSpaces[] = {
    "\xC2\x85", "\xC2\xA0", "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82",
    "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88",
    "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F",
    "\xE3\x80\x80"};
// A byte-order mark, which some programs put before pasted or redirected text.
constexpr std::string_view byteOrderMark = "\xEF\xBB\xBF";

// The length of the white space `text` begins (or, with `atEnd`, ends) with; 0 for none.
size_t spaceLength(std::string_view text, bool atEnd) {
  if (text.empty()) return 0;
  if (isAsciiSpace(atEnd ? text.back() : text.front())) return 1;
  for (std::string_view space : unicodeSpaces) {
    if (atEnd ? text.ends_with(space) : text.starts_with(space)) return space.size();
  }
  if (!atEnd && text.starts_with(byteOrderMark)) return byteOrderMark.size();
  return 0;
}

}  // namespace

std::string_view trimSpace(std::string_view text) {
  while (size_t n = spaceLength(text, false)) text.remove_prefix(n);
  while (size_t n = spaceLength(text, true)) text.remove_suffix(n);
  return text;
}

namespace {

// The backup in `folder` when "Quillmere.exe" is missing there: a run interrupted
// between moving the French executable aside and putting the Spanish one in place
// leaves exactly that, and taking the backup as the game finishes the installation.
std::optional<std::string> backupLeftAlone(FileSystem& fileSystem, const std::string& folder) {
  auto game = fileSystem.stat(joinPath(folder, gameFileName));
  if (game || !game.error().isKind(ErrorKind::notFound)) return std::nullopt;
  std::string backup = joinPath(folder, backupFileName);
  auto info = fileSystem.stat(backup);
  if (!info || info->isDirectory) return std::nullopt;
  return backup;
}

}  // namespace

namespace {

// "Quillmere.exe" in any letter case, as Windows finds it.
bool namesTheGame(std::string_view path) {
  const std::string_view name = baseName(nativePathStyle(), path);
  return std::equal(name.begin(), name.end(), gameFileName.begin(), gameFileName.end(), [](char a, char b) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(a) == lower(b);
  });
}

}  // namespace

std::string resolve(FileSystem& fileSystem, std::string_view text) {
  text = trimSpace(text);
  while (!text.empty() && text.front() == '"') text.remove_prefix(1);
  while (!text.empty() && text.back() == '"') text.remove_suffix(1);
  std::string path(text);
  auto info = fileSystem.stat(path);
  if (info && info->isDirectory) {
    if (auto backup = backupLeftAlone(fileSystem, path)) return *backup;
    return joinPath(path, gameFileName);
  }
  // A missing "Quillmere.exe" named by its full path: its folder decides, as when the
  // folder itself is given.
  if (!info && info.error().isKind(ErrorKind::notFound) && namesTheGame(path)) {
    if (auto backup = backupLeftAlone(fileSystem, directoryOf(path))) return *backup;
  }
  return path;
}

namespace {

// The number 1 to `count` that `answer` is, or 0 for anything else.
size_t chosenNumber(std::string_view answer, size_t count) {
  if (answer.empty() || answer.size() > 3) return 0;
  size_t number = 0;
  for (char c : answer) {
    if (c < '0' || c > '9') return 0;
    number = number * 10 + static_cast<size_t>(c - '0');
  }
  return number <= count ? number : 0;
}

// The found folders offered to the player: Enter alone (or the end of input) takes
// the only one, or the first of several; a number from the list takes that one;
// anything else is a folder typed as when nothing is found.
std::string chooseFoundGame(Session& session, const std::vector<stores::FoundGame>& found) {
  if (found.size() == 1) {
    session.output.writeLine(messages::foundInLibrary(stores::storeName(found[0].store), found[0].folder));
    session.output.writeLine(messages::installThereOrType);
  } else {
    session.output.writeLine(messages::foundInSeveral);
    for (size_t i = 0; i < found.size(); ++i) {
      session.output.writeLine(messages::foundChoice(i + 1, stores::storeName(found[i].store), found[i].folder));
    }
    session.output.writeLine(messages::chooseOrType);
  }
  const std::string line = session.stdinReader.readLine();
  const std::string_view answer = trimSpace(line);
  if (answer.empty()) return resolve(session.fileSystem, found[0].folder);
  if (size_t number = chosenNumber(answer, found.size())) {
    return resolve(session.fileSystem, found[number - 1].folder);
  }
  return resolve(session.fileSystem, line);
}

}  // namespace

Result<std::string> findGame(Session& session) {
  if (session.arguments.size() > 1) return resolve(session.fileSystem, session.arguments[1]);

  auto program = session.executablePath();
  if (!program) return program.error();
  std::string candidate = joinPath(directoryOf(*program), gameFileName);
  if (session.fileSystem.stat(candidate)) return candidate;
  if (auto backup = backupLeftAlone(session.fileSystem, directoryOf(*program))) return *backup;

  if (session.findInStores) {
    const std::vector<stores::FoundGame> found = session.findInStores();
    if (!found.empty()) return chooseFoundGame(session, found);
  }

  session.output.writeLine(messages::gameNotNextToPatch);
  session.output.writeLine(messages::askForFolder);
  const std::string line = session.stdinReader.readLine();
  if (trimSpace(line).empty()) return Error(std::string(messages::noFolderGiven));
  return resolve(session.fileSystem, line);
}

}  // namespace quillmere
