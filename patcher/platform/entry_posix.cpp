// The program's entry point; linked into each program, never into the tests.
#include <csignal>
#include <string>
#include <vector>

#include "patcher/platform/process.h"

int main(int argc, char** argv) {
  // A closed standard output and a file-size limit make writes fail with EPIPE and
  // EFBIG, which the program reports and cleans up after, instead of killing it
  // midway with a temporary file left behind.
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
  std::vector<std::string> arguments(argv, argv + argc);
  return quillmere::programMain(arguments);
}
