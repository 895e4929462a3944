// The program's entry point; linked into each program, never into the tests.
#include <string>
#include <vector>

#include "patcher/platform/process.h"

int main(int argc, char** argv) {
  std::vector<std::string> arguments(argv, argv + argc);
  return quillmere::programMain(arguments);
}
