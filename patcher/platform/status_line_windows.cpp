#include <windows.h>

#include <string>

#include "patcher/platform/status_line.h"
#include "patcher/platform/win32_support.h"

namespace quillmere {
namespace {

class ConsoleStatusLine final : public StatusLine {
 public:
  explicit ConsoleStatusLine(HANDLE handle) : handle_(handle) {}

  // The console has no "erase to the end of the line" in every version: spaces cover
  // what a longer earlier text left behind.
  void show(std::string_view text) override {
    std::wstring wide = win32::toWide(std::string(text));
    const size_t length = wide.size();
    if (length < shown_) wide.append(shown_ - length, L' ');
    write(L"\r" + wide);
    shown_ = length;
  }
  void clear() override {
    write(L"\r" + std::wstring(shown_, L' ') + L"\r");
    shown_ = 0;
  }

 private:
  void write(const std::wstring& text) {
    DWORD written = 0;
    WriteConsoleW(handle_, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  }

  HANDLE handle_;
  size_t shown_ = 0;
};

}  // namespace

StatusLine* terminalStatusLine() {
  HANDLE handle = GetStdHandle(STD_ERROR_HANDLE);
  DWORD mode = 0;
  if (handle == INVALID_HANDLE_VALUE || handle == nullptr || !GetConsoleMode(handle, &mode)) {
    return nullptr;
  }
  static ConsoleStatusLine line(handle);
  return &line;
}

}  // namespace quillmere
