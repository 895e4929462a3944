// The process: its entry, its arguments and where its executable lies.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "patcher/platform/result.h"

namespace quillmere {

// Each program defines this; the platform's entry point calls it with the
// command-line arguments as UTF-8 (the program's own name first) and exits with the
// status it returns.
int programMain(const std::vector<std::string>& arguments);

// The path of the running executable.
Result<std::string> executablePath();

// Whether the console window is this process's own, opened for it alone (started by a
// double-click, or by files dropped on it) rather than shared with the command prompt
// it was typed in: then the window closes as the process ends, and a program that has
// something to show waits for Enter first. Windows only; false elsewhere.
bool consoleIsOwn();

// Administrator rights, where the platform gives a program the choice of running with
// or without them (Windows).
struct AdministratorRights {
  bool exist = false;  // the platform has them
  bool held = false;   // this process runs with them (elevated)
  // Starts this program again with them and `argument` as its only argument (the
  // system asks the player first), waits for it to end and returns its exit status.
  std::function<Result<int>(const std::string& argument)> relaunch;
};
AdministratorRights administratorRights();

// `argument` quoted for a Windows command line so that the program's argument parser
// gives it back unchanged, a trailing backslash included:
//   C:\Juegos\Quillmere  =>  "C:\Juegos\Quillmere"
//   C:\Juegos\           =>  "C:\Juegos\\"
//   a"b                  =>  "a\"b"
std::string quoteWindowsArgument(std::string_view argument);

// A full Windows path in a form that an administrator run can open: an elevated
// process does not see the drive letters the player mapped to network shares, so a
// path on such a drive takes the share's own name. `shareOfDrive` gives the share a
// drive letter is mapped to ("\\servidor\juegos"), or nothing for a local drive:
//   Z:\Quillmere  (Z: mapped to \\servidor\juegos)  =>  \\servidor\juegos\Quillmere
//   C:\Quillmere  (a local drive)                   =>  C:\Quillmere
//   \\servidor\juegos\Quillmere                     =>  unchanged
std::string pathForAdministratorRun(
    std::string_view fullPath, const std::function<std::optional<std::string>(char drive)>& shareOfDrive);

}  // namespace quillmere
