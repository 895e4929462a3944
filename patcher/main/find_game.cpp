#include "patcher/main/find_game.h"

#include <optional>

#include "patcher/main/messages.h"
#include "patcher/platform/path.h"

namespace quillmere {
namespace {

bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

std::string_view trimSpace(std::string_view text) {
  while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
  return text;
}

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
  return path;
}

Result<std::string> findGame(Session& session) {
  if (session.arguments.size() > 1) return resolve(session.fileSystem, session.arguments[1]);

  auto program = session.executablePath();
  if (!program) return program.error();
  std::string candidate = joinPath(directoryOf(*program), gameFileName);
  if (session.fileSystem.stat(candidate)) return candidate;
  if (auto backup = backupLeftAlone(session.fileSystem, directoryOf(*program))) return *backup;

  session.output.writeLine(messages::gameNotNextToPatch);
  session.output.writeLine(messages::askForFolder);
  const std::string line = session.stdinReader.readLine();
  if (trimSpace(line).empty()) return Error(std::string(messages::noFolderGiven));
  return resolve(session.fileSystem, line);
}

}  // namespace quillmere
