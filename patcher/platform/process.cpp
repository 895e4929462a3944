/*
 * Prepares a path as an argument for an elevated run: a mapped drive letter gives way to its
 * share, and quoting wraps the result, with the drive lookup passed in.
 */
#include "patcher/platform/process.h"

namespace quillmere {

std::string quoteWindowsArgument(std::string_view argument) {
  std::string quoted = "\"";
  // The current run of backslashes is held back, since how many to write depends on the character
  // that follows it.
  size_t backslashes = 0;
  for (char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Backslashes count only before a double quote: double them there, and escape it.
    quoted.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
    backslashes = 0;
    quoted += c;
  }
  // The closing quote follows them too.
  quoted.append(2 * backslashes, '\\');
  quoted += '"';
  return quoted;
}

std::string pathForAdministratorRun(
    std::string_view fullPath, const std::function<std::optional<std::string>(char drive)>& shareOfDrive) {
  const bool onDrive = fullPath.size() >= 2 && fullPath[1] == ':' &&
                       ((fullPath[0] >= 'A' && fullPath[0] <= 'Z') || (fullPath[0] >= 'a' && fullPath[0] <= 'z'));
  if (!onDrive) return std::string(fullPath);
  const std::optional<std::string> share = shareOfDrive(fullPath[0]);
  if (!share || share->empty()) return std::string(fullPath);
  std::string path = *share;
  while (!path.empty() && path.back() == '\\') path.pop_back();
  std::string_view rest = fullPath.substr(2);
  // `Z:` alone and the drive-relative `Z:Juegos` have no backslash after the colon, so one is
  // added between share and rest.
  if (rest.empty() || rest.front() != '\\') path += '\\';
  path += rest;
  return path;
}

}  // namespace quillmere
