// The process: its entry, its arguments and where its executable lies.
#pragma once

#include <functional>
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
//   C:\Juegos\           =>  "C:\Juegos\"
//   a"b                  =>  "a"b"
std::string quoteWindowsArgument(std::string_view argument);

}  // namespace quillmere
