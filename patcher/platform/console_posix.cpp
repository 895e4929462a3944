#include <unistd.h>

#include <cerrno>
#include <string>

#include "patcher/platform/console.h"

namespace quillmere {
namespace {

class PosixInput final : public InputStream {
 public:
  size_t read(std::span<char> buffer) override {
    for (;;) {
      ssize_t n = ::read(STDIN_FILENO, buffer.data(), buffer.size());
      if (n >= 0) return static_cast<size_t>(n);
      if (errno != EINTR) return 0;
    }
  }
  bool isConsole() const override { return ::isatty(STDIN_FILENO) == 1; }
};

class PosixOutput final : public LineWriter {
 public:
  void writeLine(std::string_view line) override {
    std::string bytes(line);
    bytes += '\n';
    std::string_view rest = bytes;
    while (!rest.empty()) {
      ssize_t n = ::write(STDOUT_FILENO, rest.data(), rest.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;  // nowhere left to report it
      rest.remove_prefix(static_cast<size_t>(n));
    }
  }
};

}  // namespace

InputStream& standardInput() {
  static PosixInput input;
  return input;
}

LineWriter& standardOutput() {
  static PosixOutput output;
  return output;
}

}  // namespace quillmere
