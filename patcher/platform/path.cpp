#include "patcher/platform/path.h"

#include <vector>

namespace quillmere {
namespace {

bool isSeparator(PathStyle style, char c) {
  return c == '/' || (style == PathStyle::windows && c == '\\');
}

char separatorOf(PathStyle style) { return style == PathStyle::windows ? '\\' : '/'; }

bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The length of the leading drive ("C:") or UNC prefix ("\\server\share"); 0 for none.
size_t volumeLength(PathStyle style, std::string_view path) {
  if (style != PathStyle::windows) return 0;
  if (path.size() >= 2 && path[1] == ':' && isLetter(path[0])) return 2;
  // "\\server\share": two separators, a host, a separator, a share.
  if (path.size() >= 5 && isSeparator(style, path[0]) && isSeparator(style, path[1]) &&
      !isSeparator(style, path[2]) && path[2] != '.' && path[2] != '?') {
    size_t i = 3;
    while (i < path.size() && !isSeparator(style, path[i])) ++i;
    if (i + 1 >= path.size() || isSeparator(style, path[i + 1])) return 0;
    ++i;
    while (i < path.size() && !isSeparator(style, path[i])) ++i;
    return i;
  }
  return 0;
}

}  // namespace

std::string cleanPath(PathStyle style, std::string_view path) {
  const char sep = separatorOf(style);
  const size_t volLength = volumeLength(style, path);
  std::string volume(path.substr(0, volLength));
  for (char& c : volume) {
    if (c == '/') c = sep;
  }
  std::string_view rest = path.substr(volLength);
  const bool isUnc = volLength > 2;
  const bool rooted = isUnc || (!rest.empty() && isSeparator(style, rest[0]));

  std::vector<std::string_view> elements;
  size_t i = 0;
  while (i < rest.size()) {
    while (i < rest.size() && isSeparator(style, rest[i])) ++i;
    size_t start = i;
    while (i < rest.size() && !isSeparator(style, rest[i])) ++i;
    std::string_view element = rest.substr(start, i - start);
    if (element.empty() || element == ".") continue;
    if (element == "..") {
      if (!elements.empty() && elements.back() != "..") {
        elements.pop_back();
      } else if (!rooted) {
        elements.push_back(element);
      }
      continue;
    }
    elements.push_back(element);
  }

  std::string out = volume;
  if (rooted) out += sep;
  for (size_t k = 0; k < elements.size(); ++k) {
    if (k > 0) out += sep;
    out += elements[k];
  }
  if (!rooted && elements.empty()) out += '.';
  return out;
}

std::string joinPath(PathStyle style, std::string_view first, std::string_view second) {
  if (first.empty() && second.empty()) return "";
  if (first.empty()) return cleanPath(style, second);
  if (second.empty()) return cleanPath(style, first);
  std::string joined(first);
  joined += separatorOf(style);
  joined += second;
  return cleanPath(style, joined);
}

std::string joinPath(PathStyle style, std::string_view first, std::string_view second,
                     std::string_view third) {
  return joinPath(style, joinPath(style, first, second), third);
}

std::string directoryOf(PathStyle style, std::string_view path) {
  const size_t volLength = volumeLength(style, path);
  size_t last = path.size();
  while (last > volLength && !isSeparator(style, path[last - 1])) --last;
  std::string_view volume = path.substr(0, volLength);
  std::string_view dirPart = path.substr(volLength, last - volLength);
  if (dirPart.empty()) {
    // No separator after the volume: the current directory (of that drive).
    if (volLength > 2) return cleanPath(style, volume);
    return std::string(volume) + ".";
  }
  std::string dir(volume);
  dir += dirPart;
  return cleanPath(style, dir);
}

std::string_view baseName(PathStyle style, std::string_view path) {
  size_t i = path.size();
  while (i > 0 && !isSeparator(style, path[i - 1]) &&
         !(style == PathStyle::windows && i == 2 && path[1] == ':')) {
    --i;
  }
  return path.substr(i);
}

}  // namespace quillmere
