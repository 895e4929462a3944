/*
 * Takes paths apart and rebuilds them as text, under Windows or POSIX rules. leadingVolume finds
 * the prefix that ".." can't climb out of, and cleanPath normalises what follows it. joinPath and
 * directoryOf first assemble or cut the text and then leave the result to cleanPath. baseName
 * stands apart: it scans back from the end and returns a view into its argument.
 */
#include "patcher/platform/path.h"

#include <vector>

namespace quillmere {
namespace {

// In POSIX style a backslash is an ordinary character, so "a\b" is a single name there.
bool isSeparator(PathStyle style, char c) {
  return c == '/' || (style == PathStyle::windows && c == '\\');
}

char separatorOf(PathStyle style) { return style == PathStyle::windows ? '\\' : '/'; }

bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Returns i itself when no element starts there; leadingVolume takes end == start as a missing
// part.
size_t elementEnd(PathStyle style, std::string_view path, size_t i) {
  while (i < path.size() && !isSeparator(style, path[i])) ++i;
  return i;
}

size_t skipSeparators(PathStyle style, std::string_view path, size_t i) {
  while (i < path.size() && isSeparator(style, path[i])) ++i;
  return i;
}

// Folds ASCII letters of `text` alone, so `upper` must already be in upper case.
bool equalsIgnoringCase(std::string_view text, std::string_view upper) {
  if (text.size() != upper.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = (text[i] >= 'a' && text[i] <= 'z') ? static_cast<char>(text[i] - 'a' + 'A') : text[i];
    if (c != upper[i]) return false;
  }
  return true;
}

}  // namespace

// The leading drive ("C:"), UNC share ("\\server\share", also typed "\\server\\share")
// or device prefix ("\\?\C:", "\\?\UNC\server\share", "\\.\C:"); empty for none.
// Every volume but a bare drive is rooted: a separator always follows it.
Volume leadingVolume(PathStyle style, std::string_view path) {
  if (style != PathStyle::windows) return {};
  // The text has two characters, which is what makes rooted() false for a bare drive.
  if (path.size() >= 2 && path[1] == ':' && isLetter(path[0])) return {std::string(path.substr(0, 2)), 2};
  if (path.size() < 3 || !isSeparator(style, path[0]) || !isSeparator(style, path[1])) return {};
  const char sep = separatorOf(style);
  // "\\?\" and "\\.\": the device namespaces, followed by one element naming the
  // volume, or by "UNC" and a share.
  if ((path[2] == '?' || path[2] == '.') && path.size() >= 4 && isSeparator(style, path[3])) {
    std::string volume = {sep, sep, path[2], sep};
    size_t start = 4;
    size_t end = elementEnd(style, path, start);
    if (end == start) return {};
    std::string_view device = path.substr(start, end - start);
    volume += device;
    // In "\\?\UNC\srv\share\x" the device ends at 7, the server spans 8 to 11 and the share 12 to
    // 17, so the length is 17. After "\\.\" the word UNC is taken as a plain device name.
    if (path[2] == '?' && equalsIgnoringCase(device, "UNC")) {
      for (int part = 0; part < 2; ++part) {
        start = skipSeparators(style, path, end);
        end = elementEnd(style, path, start);
        if (end == start) return {};
        volume += sep;
        volume += path.substr(start, end - start);
      }
    }
    return {volume, end};
  }
  // "\\server\share": a host, then a share after one or more separators.
  if (isSeparator(style, path[2]) || path[2] == '.' || path[2] == '?') return {};
  const size_t hostEnd = elementEnd(style, path, 2);
  const size_t shareStart = skipSeparators(style, path, hostEnd);
  const size_t shareEnd = elementEnd(style, path, shareStart);
  // The first test catches "\\srv", where the path ends with the host; the second catches
  // "\\srv\", where no share follows.
  if (shareStart == hostEnd || shareEnd == shareStart) return {};
  std::string volume = {sep, sep};
  volume += path.substr(2, hostEnd - 2);
  volume += sep;
  volume += path.substr(shareStart, shareEnd - shareStart);
  // The length counts characters of the input, not of the text: "\\srv\\share" spans 12 but is
  // kept as 11. Callers must cut the path by length.
  return {volume, shareEnd};
}

namespace {

}  // namespace

std::string cleanPath(PathStyle style, std::string_view path) {
  const char sep = separatorOf(style);
  const Volume volume = leadingVolume(style, path);
  std::string_view rest = path.substr(volume.length);
  // A bare drive is rooted only by a separator after it: "C:\x" is, "C:x" is not.
  const bool rooted = volume.rooted() || (!rest.empty() && isSeparator(style, rest[0]));

  // Used as a stack of views into `path`; ".." takes the last name off.
  std::vector<std::string_view> elements;
  size_t i = 0;
  while (i < rest.size()) {
    while (i < rest.size() && isSeparator(style, rest[i])) ++i;
    size_t start = i;
    while (i < rest.size() && !isSeparator(style, rest[i])) ++i;
    std::string_view element = rest.substr(start, i - start);
    if (element.empty() || element == ".") continue;
    if (element == "..") {
      // A ".." cancels a name but not another "..", so "..\..\a" keeps both. With nothing left to
      // cancel, it is dropped at a root ("C:\..\.." gives "C:\") and kept in a relative path.
      if (!elements.empty() && elements.back() != "..") {
        elements.pop_back();
      } else if (!rooted) {
        elements.push_back(element);
      }
      continue;
    }
    elements.push_back(element);
  }

  std::string out = volume.text;
  if (rooted) out += sep;
  for (size_t k = 0; k < elements.size(); ++k) {
    if (k > 0) out += sep;
    out += elements[k];
  }
  // Nothing left in a relative path means the current folder: "" gives "." and "C:" gives "C:.".
  if (!rooted && elements.empty()) out += '.';
  return out;
}

std::string joinPath(PathStyle style, std::string_view first, std::string_view second) {
  if (first.empty() && second.empty()) return "";
  // An empty first part must be skipped: putting a separator after it would turn "x" into the
  // rooted "\x".
  if (first.empty()) return cleanPath(style, second);
  if (second.empty()) return cleanPath(style, first);
  std::string joined(first);
  // The separator also follows a bare drive, so "C:" and "x" give "C:\x", not the drive-relative
  // "C:x".
  joined += separatorOf(style);
  joined += second;
  return cleanPath(style, joined);
}

std::string joinPath(PathStyle style, std::string_view first, std::string_view second,
                     std::string_view third) {
  return joinPath(style, joinPath(style, first, second), third);
}

std::string directoryOf(PathStyle style, std::string_view path) {
  const Volume volume = leadingVolume(style, path);
  // Stops just after the last separator and never goes back into the volume. Keeping that
  // separator matters for "C:\Q.exe": the part is "\", and the result is "C:\" rather than "C:.".
  size_t last = path.size();
  while (last > volume.length && !isSeparator(style, path[last - 1])) --last;
  std::string_view dirPart = path.substr(volume.length, last - volume.length);
  if (dirPart.empty()) {
    // No separator after the volume: its root, or the current directory of a drive.
    if (volume.rooted()) return cleanPath(style, volume.text);
    return volume.text + ".";
  }
  std::string dir(volume.text);
  dir += dirPart;
  return cleanPath(style, dir);
}

std::string_view baseName(PathStyle style, std::string_view path) {
  size_t i = path.size();
  // The drive's colon ends the scan as a separator would, so "C:Q.exe" gives "Q.exe". A path that
  // ends in a separator gives an empty name.
  while (i > 0 && !isSeparator(style, path[i - 1]) &&
         !(style == PathStyle::windows && i == 2 && path[1] == ':')) {
    --i;
  }
  return path.substr(i);
}

}  // namespace quillmere
