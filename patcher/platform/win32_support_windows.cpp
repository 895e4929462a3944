/*
 * Carries text, paths and error codes between the program's UTF-8 strings and the Win32 wide
 * functions. The path and message helpers build on the two conversions, and fileError builds on
 * systemMessage. When the system cannot expand a path or describe a code, the caller still gets a
 * usable string: the plain wide path, or the number.
 */
#include <windows.h>

#include "patcher/platform/utf16.h"
#include "patcher/platform/win32_support.h"

namespace quillmere::win32 {

std::wstring toWide(std::string_view text) {
  std::u16string wide = utf8ToUtf16(text);
  // wchar_t is 16 bits on Windows, so the units carry over one for one.
  return std::wstring(wide.begin(), wide.end());
}

std::string fromWide(std::wstring_view text) {
  return utf16ToUtf8(std::u16string(text.begin(), text.end()));
}

std::wstring widePath(const std::string& path) {
  std::wstring wide = toWide(path);
  // Directories are limited to MAX_PATH - 12 characters; stay below both limits.
  if (wide.size() < MAX_PATH - 12 || wide.rfind(L"\\\\?\\", 0) == 0) return wide;
  // The long form switches off the system's own path parsing, so relative parts and forward
  // slashes have to be resolved before the prefix goes on.
  DWORD needed = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (needed == 0) return wide;
  std::wstring full(needed, L'\0');
  DWORD length = GetFullPathNameW(wide.c_str(), needed, full.data(), nullptr);
  if (length == 0 || length >= needed) return wide;
  full.resize(length);
  // A share needs its own prefix: `\\servidor\juegos` becomes `\\?\UNC\servidor\juegos`.
  if (full.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

std::string systemMessage(unsigned long code) {
  wchar_t* buffer = nullptr;
  // The system allocates the buffer, so the argument is really the address of the pointer, and
  // LocalFree must release it once the text is copied.
  DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  if (length == 0 || buffer == nullptr) return "error " + std::to_string(code);
  std::wstring text(buffer, length);
  LocalFree(buffer);
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ' ||
                           text.back() == L'.')) {
    text.pop_back();
  }
  return fromWide(text);
}

Error fileError(std::string_view operation, std::string_view path, unsigned long code) {
  std::string message(operation);
  message += ' ';
  message += path;
  message += ": ";
  message += systemMessage(code);
  // Codes not listed below, a sharing violation among them, keep this kind.
  ErrorKind kind = ErrorKind::other;
  if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) kind = ErrorKind::notFound;
  // A sharing violation is another program holding the file, not a protected place.
  if (code == ERROR_ACCESS_DENIED || code == ERROR_WRITE_PROTECT) kind = ErrorKind::accessDenied;
  if (code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS) kind = ErrorKind::alreadyExists;
  return Error(std::move(message), kind);
}

}  // namespace quillmere::win32
