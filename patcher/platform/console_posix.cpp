/*
 * Ties the process's standard descriptors to the console classes. Input bytes reach the caller as
 * read() gives them, while lines and progress figures go through a ConsoleWriter, which asks its
 * stream only once, when built, whether it is a terminal.
 */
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
      // A signal that interrupts the wait is not the end of the input, so only other errors give
      // 0.
      if (errno != EINTR) return 0;
    }
  }
  bool isConsole() const override { return ::isatty(STDIN_FILENO) == 1; }
};

class PosixOutput final : public OutputStream {
 public:
  explicit PosixOutput(int fd) : fd_(fd) {}
  void write(std::string_view text) override {
    while (!text.empty()) {
      ssize_t n = ::write(fd_, text.data(), text.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;  // nowhere left to report it
      text.remove_prefix(static_cast<size_t>(n));
    }
  }
  bool isTerminal() const override { return ::isatty(fd_) == 1; }

 private:
  int fd_;
};

}  // namespace

InputStream& standardInput() {
  static PosixInput input;
  return input;
}

LineWriter& standardOutput() {
  // Built before the writer, which keeps a reference to it.
  static PosixOutput stream(STDOUT_FILENO);
  static ConsoleWriter output(stream);
  return output;
}

LineWriter& standardError() {
  static PosixOutput stream(STDERR_FILENO);
  static ConsoleWriter output(stream);
  return output;
}

}  // namespace quillmere
