/*
 * Checks the path rules for both styles on any platform, since the style is passed in explicitly.
 * A table drives cleanPath and directoryOf over the same inputs; separate tests cover joining,
 * device prefixes and baseName. No file is touched: the inputs are plain strings.
 */
#include "patcher/platform/path.h"

#include <gtest/gtest.h>

namespace quillmere {
namespace {

// One input with its two expected results. `cleaned` must match exactly, while `directory` goes
// through cleanPath before it is compared, so a row may give the raw text before the last
// separator, such as "C:\.." for "C:\".
struct PathCase {
  PathStyle style;
  const char* input;
  const char* cleaned;
  const char* directory;
};

constexpr PathStyle win = PathStyle::windows;
constexpr PathStyle posix = PathStyle::posix;

// Rows with more ".." than names pin the behaviour at a root. In "\\server\share\x\..\..\y" the
// first ".." removes x, the second finds nothing and is dropped, and y lands directly under the
// share.
const PathCase pathCases[] = {
    // style  input                          cleaned                 directoryOf
    {win, "C:\\juego\\..\\x", "C:\\x", "C:\\"},
    {win, "C:\\juego\\Quillmere.exe", "C:\\juego\\Quillmere.exe", "C:\\juego"},
    {win, "a\\\\b", "a\\b", "a"},
    {win, "Z:/tmp//g/", "Z:\\tmp\\g", "Z:\\tmp\\g"},
    {win, "Z:/tmp/g", "Z:\\tmp\\g", "Z:\\tmp"},
    {win, "\\\\server\\share\\x", "\\\\server\\share\\x", "\\\\server\\share\\"},
    {win, "\\\\server\\share\\x\\..\\..\\y", "\\\\server\\share\\y", "\\\\server\\share\\x\\..\\.."},
    {win, "//server/share/juego/Q.exe", "\\\\server\\share\\juego\\Q.exe", "\\\\server\\share\\juego"},
    {win, "Quillmere.exe", "Quillmere.exe", "."},
    {win, ".\\Quillmere.exe", "Quillmere.exe", "."},
    {win, "..\\..\\a", "..\\..\\a", "..\\.."},
    {win, "C:\\..\\..", "C:\\", "C:\\.."},
    {win, "C:juego\\Q.exe", "C:juego\\Q.exe", "C:juego"},
    {win, "", ".", "."},
    {win, "a/./b/../c", "a\\c", "a\\.\\b\\.."},
    // Device prefixes stay whole: "\\?\" and "\\.\" with their volume, "\\?\UNC\" with a share.
    {win, "\\\\?\\C:\\Juegos\\Quillmere.exe", "\\\\?\\C:\\Juegos\\Quillmere.exe", "\\\\?\\C:\\Juegos"},
    {win, "\\\\?\\C:\\Quillmere.exe", "\\\\?\\C:\\Quillmere.exe", "\\\\?\\C:\\"},
    {win, "\\\\?\\c:\\a\\..\\..\\b", "\\\\?\\c:\\b", "\\\\?\\c:\\a\\..\\.."},
    {win, "\\\\.\\C:\\Juegos\\Quillmere.exe", "\\\\.\\C:\\Juegos\\Quillmere.exe", "\\\\.\\C:\\Juegos"},
    {win, "\\\\?\\UNC\\servidor\\compartido\\Juegos\\Q.exe", "\\\\?\\UNC\\servidor\\compartido\\Juegos\\Q.exe",
     "\\\\?\\UNC\\servidor\\compartido\\Juegos"},
    {win, "\\\\?\\UNC\\servidor\\compartido\\Q.exe", "\\\\?\\UNC\\servidor\\compartido\\Q.exe",
     "\\\\?\\UNC\\servidor\\compartido\\"},
    {win, "\\\\?\\Volume{1b3b1146-4076-11e1-84aa-806e6f6e6963}\\Q.exe",
     "\\\\?\\Volume{1b3b1146-4076-11e1-84aa-806e6f6e6963}\\Q.exe",
     "\\\\?\\Volume{1b3b1146-4076-11e1-84aa-806e6f6e6963}\\"},
    // A doubled separator after the server name is collapsed, not taken for a root.
    {win, "\\\\servidor\\\\compartido\\Juegos\\Q.exe", "\\\\servidor\\compartido\\Juegos\\Q.exe",
     "\\\\servidor\\compartido\\Juegos"},
    {win, "\\\\servidor\\\\\\compartido\\Q.exe", "\\\\servidor\\compartido\\Q.exe", "\\\\servidor\\compartido\\"},
    {posix, "/a/b", "/a/b", "/a"},
    {posix, "/a/../..", "/", "/a/.."},
    {posix, "a//b/./c/", "a/b/c", "a/b/c"},
    {posix, "a\\b", "a\\b", "."},
    {posix, "../x", "../x", ".."},
    {posix, "/Quillmere.exe", "/Quillmere.exe", "/"},
    {posix, "", ".", "."},
};

TEST(PathTest, CleanAndDirectoryOfFollowTheStyle) {
  for (const PathCase& c : pathCases) {
    // A failed EXPECT does not stop the loop, so the trace tells which input a failure belongs to.
    SCOPED_TRACE(c.input);
    EXPECT_EQ(cleanPath(c.style, c.input), c.cleaned);
    // directoryOf cleans what lies before the last separator.
    EXPECT_EQ(directoryOf(c.style, c.input), cleanPath(c.style, c.directory));
  }
}

TEST(PathTest, JoinNormalisesAndSkipsEmptyElements) {
  EXPECT_EQ(joinPath(win, "C:\\juego", "Quillmere.exe"), "C:\\juego\\Quillmere.exe");
  // The first part already ends in a separator; joining doubles it and cleaning collapses it
  // again.
  EXPECT_EQ(joinPath(win, "C:\\juego\\", "sauvegardes", "config.sav"),
            "C:\\juego\\sauvegardes\\config.sav");
  EXPECT_EQ(joinPath(win, ".", "Quillmere.exe"), "Quillmere.exe");
  // The ".." is resolved after joining and removes juego, not x.
  EXPECT_EQ(joinPath(win, "Z:/tmp/juego/..", "x"), "Z:\\tmp\\x");
  // Pins that joining to a bare drive gives a path from its root.
  EXPECT_EQ(joinPath(win, "C:", "x"), "C:\\x");
  EXPECT_EQ(joinPath(posix, "/tmp/juego", "Quillmere.exe"), "/tmp/juego/Quillmere.exe");
  EXPECT_EQ(joinPath(posix, "", "x"), "x");
  // Joining nothing gives "", although cleaning "" alone gives ".".
  EXPECT_EQ(joinPath(posix, "", ""), "");
}

TEST(PathTest, JoiningToAPrefixedFolderKeepsThePrefix) {
  EXPECT_EQ(joinPath(win, "\\\\?\\C:\\Juegos", "Quillmere (original FR).exe"),
            "\\\\?\\C:\\Juegos\\Quillmere (original FR).exe");
  EXPECT_EQ(joinPath(win, "\\\\?\\UNC\\servidor\\compartido", "sauvegardes", "config.sav"),
            "\\\\?\\UNC\\servidor\\compartido\\sauvegardes\\config.sav");
  // A device volume with nothing after it is its own root, so its directory is that root with the
  // closing separator.
  EXPECT_EQ(directoryOf(win, "\\\\?\\C:"), "\\\\?\\C:\\");
  // Incomplete prefixes are no volume: here no element follows "\\?\", and in the next case the
  // server has no share.
  EXPECT_EQ(leadingVolume(win, "\\\\?\\").text, "");
  EXPECT_EQ(leadingVolume(win, "\\\\?\\UNC\\servidor").text, "");
  // POSIX style knows no volumes, whatever the path looks like.
  EXPECT_EQ(leadingVolume(posix, "//?/C:").text, "");
}

TEST(PathTest, BaseNameIsThePartAfterTheLastSeparator) {
  EXPECT_EQ(baseName(win, "C:\\juego\\Quillmere.exe"), "Quillmere.exe");
  EXPECT_EQ(baseName(win, "C:/juego/Quillmere.exe"), "Quillmere.exe");
  // No separator here: the drive's colon is what ends the name.
  EXPECT_EQ(baseName(win, "C:Quillmere.exe"), "Quillmere.exe");
  EXPECT_EQ(baseName(posix, "a\\b"), "a\\b");
  // Unlike directoryOf, baseName does not clean, so the separator at the end leaves an empty name
  // instead of "a".
  EXPECT_EQ(baseName(posix, "/a/"), "");
}

}  // namespace
}  // namespace quillmere
