// The program's entry point; linked into each program, never into the tests.
#include <windows.h>

#include <string>
#include <vector>

#include "patcher/platform/process.h"
#include "patcher/platform/win32_support.h"

// The arguments arrive as UTF-16 from the wide command line.
int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> arguments;
  arguments.reserve(static_cast<size_t>(argc));
  for (int i = 0; i < argc; ++i) arguments.push_back(quillmere::win32::fromWide(argv[i]));
  return quillmere::programMain(arguments);
}
