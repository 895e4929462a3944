// Lexical path rules, as pure string functions with an explicit style, so that the
// Windows rules are tested on every platform.
//
// Windows style: "\" is the separator and "/" is accepted as one too; a drive ("C:"),
// a UNC prefix ("\\server\share") or a device prefix ("\\?\C:", "\\?\UNC\server\share",
// "\\.\C:") is kept in front. POSIX style: "/" only.
// Nothing here touches the file system; relative paths stay relative.
#pragma once

#include <string>
#include <string_view>

namespace quillmere {

enum class PathStyle { windows, posix };

// The style of the platform the program runs on.
PathStyle nativePathStyle();

// The volume a path begins with, as cleaning keeps it (separators in their native
// form, a doubled one after a UNC server collapsed), and how many characters of the
// path it spans. Empty for a relative or POSIX path:
//   "C:\x" => "C:"   "\\?\UNC\srv\share\x" => "\\?\UNC\srv\share"   "\\srv\\share" => "\\srv\share"
struct Volume {
  std::string text;
  size_t length = 0;
  // Everything but a bare drive ("C:x" is relative to that drive's current folder).
  bool rooted() const { return text.size() > 2; }
};
Volume leadingVolume(PathStyle style, std::string_view path);

// The shortest lexically equivalent path:
//   "C:\juego\..\x"      => "C:\x"         "a\\b\.\c"  => "a\b\c"
//   "Z:/tmp//g/"         => "Z:\tmp\g"     ""          => "."
//   "\\server\share\x\..\y" => "\\server\share\y"      "..\..\a" => "..\..\a"
//   "\\?\C:\juego\Q.exe" => "\\?\C:\juego\Q.exe"   "\\srv\\share\x" => "\\srv\share\x"
//   "/a/../.."  (posix)  => "/"
std::string cleanPath(PathStyle style, std::string_view path);

// The elements joined with the style's separator, then cleaned; empty elements are
// skipped and all-empty gives "":
//   ("C:\juego", "Quillmere.exe") => "C:\juego\Quillmere.exe"
//   (".", "a")                    => "a"
std::string joinPath(PathStyle style, std::string_view first, std::string_view second);
std::string joinPath(PathStyle style, std::string_view first, std::string_view second,
                     std::string_view third);

// Everything before the last separator, cleaned; "." when there is no separator:
//   "C:\juego\Quillmere.exe" => "C:\juego"     "Quillmere.exe" => "."
//   "C:\Quillmere.exe"       => "C:\"          "/a/b" (posix)  => "/a"
std::string directoryOf(PathStyle style, std::string_view path);

// The part after the last separator: "C:\juego\Quillmere.exe" => "Quillmere.exe".
std::string_view baseName(PathStyle style, std::string_view path);

// Shorthands in the native style.
inline std::string joinPath(std::string_view first, std::string_view second) {
  return joinPath(nativePathStyle(), first, second);
}
inline std::string joinPath(std::string_view first, std::string_view second,
                            std::string_view third) {
  return joinPath(nativePathStyle(), first, second, third);
}
inline std::string directoryOf(std::string_view path) {
  return directoryOf(nativePathStyle(), path);
}

}  // namespace quillmere
