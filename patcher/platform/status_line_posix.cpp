#include <unistd.h>

#include <cerrno>
#include <string>

#include "patcher/platform/status_line.h"

namespace quillmere {
namespace {

class PosixStatusLine final : public StatusLine {
 public:
  // A carriage return goes back to the line's start; "erase to the end of the line"
  // removes what a longer earlier text left behind.
  // Built by appending, not as "\r" + text + ...: GCC 12 warns (-Wrestrict, wrongly)
  // about the inlined copy of a literal placed before a string.
  void show(std::string_view text) override {
    std::string line;
    line.reserve(text.size() + 4);
    line += '\r';
    line += text;
    line += "\x1b[K";
    write(line);
  }
  void clear() override { write("\r\x1b[K"); }

 private:
  static void write(std::string_view rest) {
    while (!rest.empty()) {
      const ssize_t n = ::write(STDERR_FILENO, rest.data(), rest.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;  // a status line is not worth an error
      rest.remove_prefix(static_cast<size_t>(n));
    }
  }
};

}  // namespace

StatusLine* terminalStatusLine() {
  static PosixStatusLine line;
  return isatty(STDERR_FILENO) ? &line : nullptr;
}

}  // namespace quillmere
