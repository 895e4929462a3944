#include "patcher/main/find_game.h"

#include "patcher/main/messages.h"
#include "patcher/platform/path.h"

namespace quillmere {
namespace {

bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

}  // namespace

std::string_view trimSpace(std::string_view text) {
  while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
  return text;
}

std::string resolve(FileSystem& fileSystem, std::string_view text) {
  text = trimSpace(text);
  while (!text.empty() && text.front() == '"') text.remove_prefix(1);
  while (!text.empty() && text.back() == '"') text.remove_suffix(1);
  std::string path(text);
  auto info = fileSystem.stat(path);
  if (info && info->isDirectory) return joinPath(path, gameFileName);
  return path;
}

Result<std::string> findGame(Session& session) {
  if (session.arguments.size() > 1) return resolve(session.fileSystem, session.arguments[1]);

  auto program = session.executablePath();
  if (!program) return program.error();
  std::string candidate = joinPath(directoryOf(*program), gameFileName);
  if (session.fileSystem.stat(candidate)) return candidate;

  session.output.writeLine(messages::gameNotNextToPatch);
  session.output.writeLine(messages::askForFolder);
  const std::string line = session.stdinReader.readLine();
  if (trimSpace(line).empty()) return Error(std::string(messages::noFolderGiven));
  return resolve(session.fileSystem, line);
}

}  // namespace quillmere
