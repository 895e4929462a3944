// A real console gets UTF-16 through WriteConsoleW/ReadConsoleW, so accented letters
// survive whatever the console's code page; redirected streams carry UTF-8 bytes.
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "patcher/platform/console.h"
#include "patcher/platform/win32_support.h"

namespace quillmere {
namespace {

// GetConsoleMode fails for a pipe or a file, so its success is the test and the mode itself goes
// unused. GetStdHandle gives null when the process has no such stream, and INVALID_HANDLE_VALUE
// when it fails.
bool isConsoleHandle(HANDLE handle) {
  DWORD mode = 0;
  return handle != INVALID_HANDLE_VALUE && handle != nullptr && GetConsoleMode(handle, &mode);
}

class WindowsInput final : public InputStream {
 public:
  WindowsInput() : handle_(GetStdHandle(STD_INPUT_HANDLE)), console_(isConsoleHandle(handle_)) {}

  size_t read(std::span<char> buffer) override {
    // Bytes left from an earlier fill go out first; a new read, which on a console may wait for
    // keys, happens only once they are used up.
    if (pending_.empty() && !(console_ ? fillFromConsole() : fillFromFile(buffer.size()))) {
      return 0;
    }
    // A console fill can outgrow the buffer, as 1024 UTF-16 units may become 3072 bytes of UTF-8;
    // what does not fit stays in pending_.
    const size_t n = std::min(buffer.size(), pending_.size());
    std::memcpy(buffer.data(), pending_.data(), n);
    pending_.erase(0, n);
    return n;
  }
  bool isConsole() const override { return console_; }

 private:
  bool fillFromConsole() {
    wchar_t wide[1024];
    DWORD read = 0;
    // Keep a high surrogate cut off at the end of one read for the next one.
    std::wstring text = highSurrogate_;
    highSurrogate_.clear();
    if (!ReadConsoleW(handle_, wide, 1024, &read, nullptr) || read == 0) return false;
    text.append(wide, read);
    // Half a surrogate pair cannot be converted by itself. U+1F600 is D83D DE00: if a read ends at
    // D83D, that unit is held back and put before the DE00 that starts the next read.
    if (text.back() >= 0xD800 && text.back() <= 0xDBFF) {
      highSurrogate_ = text.back();
      text.pop_back();
    }
    pending_ = win32::fromWide(text);
    return true;
  }

  bool fillFromFile(size_t wanted) {
    if (handle_ == INVALID_HANDLE_VALUE || handle_ == nullptr) return false;
    // Never more than the caller's buffer takes, so read() hands out all of it in the same call.
    pending_.resize(std::min<size_t>(wanted, 65536));
    DWORD read = 0;
    // A closed or broken stream fails the read; that is the end of the input too.
    if (!ReadFile(handle_, pending_.data(), static_cast<DWORD>(pending_.size()), &read, nullptr)) {
      read = 0;
    }
    pending_.resize(read);
    return read > 0;
  }

  HANDLE handle_;
  bool console_;
  std::string pending_;
  std::wstring highSurrogate_;
};

class WindowsOutput final : public OutputStream {
 public:
  explicit WindowsOutput(DWORD which) : handle_(GetStdHandle(which)), console_(isConsoleHandle(handle_)) {}

  bool isTerminal() const override { return console_; }

  void write(std::string_view bytes) override {
    if (console_) {
      // Converted whole before the loop, because WriteConsoleW counts what it wrote in UTF-16
      // units, not in bytes of the UTF-8 text.
      std::wstring wide = win32::toWide(bytes);
      std::wstring_view rest = wide;
      while (!rest.empty()) {
        DWORD written = 0;
        if (!WriteConsoleW(handle_, rest.data(), static_cast<DWORD>(rest.size()), &written,
                           nullptr) ||
            written == 0) {
          return;
        }
        rest.remove_prefix(written);
      }
      return;
    }
    std::string_view rest = bytes;
    while (!rest.empty()) {
      DWORD written = 0;
      if (!WriteFile(handle_, rest.data(), static_cast<DWORD>(rest.size()), &written, nullptr) ||
          written == 0) {
        return;  // nowhere left to report it
      }
      rest.remove_prefix(written);
    }
  }

 private:
  HANDLE handle_;
  bool console_;
};

}  // namespace

InputStream& standardInput() {
  static WindowsInput input;
  return input;
}

LineWriter& standardOutput() {
  // Must be built before the writer, whose constructor asks it whether it is a terminal.
  static WindowsOutput stream(STD_OUTPUT_HANDLE);
  static ConsoleWriter output(stream);
  return output;
}

LineWriter& standardError() {
  static WindowsOutput stream(STD_ERROR_HANDLE);
  static ConsoleWriter output(stream);
  return output;
}

}  // namespace quillmere
