// The registry, the environment and folder listings through the W functions.
#include <windows.h>

#include <memory>

#include "patcher/platform/store_lookup.h"
#include "patcher/platform/win32_support.h"

namespace quillmere {
namespace {

HKEY handleOf(RegistryRoot root) {
  return root == RegistryRoot::currentUser ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
}

// RegGetValueW counts in bytes, so the limit of 32 768 characters is kept as 65 536 bytes.
constexpr DWORD maxTextBytes = 32768 * sizeof(wchar_t);

}  // namespace

std::optional<std::string> readRegistryText(RegistryRoot root, std::string_view key,
                                            std::string_view name) {
  const std::wstring wideKey = win32::toWide(key);
  const std::wstring wideName = win32::toWide(name);
  // A REG_EXPAND_SZ value comes expanded with RRF_RT_REG_SZ alone (asking for that
  // type as well without RRF_NOEXPAND makes the call fail).
  const DWORD flags = RRF_RT_REG_SZ;
  // The first call has no buffer and only asks for the size, so an oversized value is refused
  // before memory is set aside for it.
  DWORD bytes = 0;
  if (RegGetValueW(handleOf(root), wideKey.c_str(), wideName.c_str(), flags, nullptr, nullptr, &bytes) !=
          ERROR_SUCCESS ||
      bytes > maxTextBytes) {
    return std::nullopt;
  }
  // The size includes the terminator, and one more character is added as slack. For "abc" the
  // first call reports 8 bytes, so the buffer holds 5 characters and 10 bytes are offered.
  std::wstring text(bytes / sizeof(wchar_t) + 1, L'\0');
  bytes = static_cast<DWORD>(text.size() * sizeof(wchar_t));
  if (RegGetValueW(handleOf(root), wideKey.c_str(), wideName.c_str(), flags, nullptr, text.data(), &bytes) !=
      ERROR_SUCCESS) {
    return std::nullopt;  // changed in between, or grown past the buffer
  }
  // Cuts the terminator and the slack off; otherwise they would end up in the result as NUL
  // characters. "abc" goes from 5 characters back to 3.
  text.resize(wcsnlen(text.data(), text.size()));
  return win32::fromWide(text);
}

std::vector<std::string> registrySubkeys(RegistryRoot root, std::string_view key, size_t limit) {
  HKEY opened = nullptr;
  if (RegOpenKeyExW(handleOf(root), win32::toWide(key).c_str(), 0, KEY_ENUMERATE_SUB_KEYS, &opened) !=
      ERROR_SUCCESS) {
    return {};
  }
  // Closes the key on every way out from here on, an exception while the names grow included.
  std::unique_ptr<std::remove_pointer_t<HKEY>, decltype(&RegCloseKey)> guard(opened, RegCloseKey);
  std::vector<std::string> names;
  for (DWORD index = 0; names.size() < limit; ++index) {
    wchar_t name[256];  // the longest key name the registry allows, and its terminator
    // The call overwrites length with the size of the name found, so it has to be set to the full
    // buffer again on each round.
    DWORD length = static_cast<DWORD>(std::size(name));
    const LSTATUS status = RegEnumKeyExW(opened, index, name, &length, nullptr, nullptr, nullptr, nullptr);
    if (status == ERROR_MORE_DATA) continue;
    // Running out of subkeys ends the loop here, and so does any other failure: the caller gets
    // the names read until then, without an error.
    if (status != ERROR_SUCCESS) break;
    names.push_back(win32::fromWide(std::wstring_view(name, length)));
  }
  return names;
}

std::optional<std::string> environmentVariable(std::string_view name) {
  const std::wstring wideName = win32::toWide(name);
  const DWORD needed = GetEnvironmentVariableW(wideName.c_str(), nullptr, 0);
  // The size asked for includes the terminator: 0 means the variable is not set, 1 that it is
  // empty.
  if (needed <= 1) return std::nullopt;
  std::wstring value(needed, L'\0');
  const DWORD length = GetEnvironmentVariableW(wideName.c_str(), value.data(), needed);
  // On success the length leaves the terminator out, so it is below needed: "abc" needs 4 and
  // returns 3. A value that grew between the calls returns its new, larger size instead and is
  // treated as missing.
  if (length == 0 || length >= needed) return std::nullopt;
  value.resize(length);
  return win32::fromWide(value);
}

Result<std::vector<std::string>> listFolder(const std::string& path, size_t limit) {
  WIN32_FIND_DATAW entry;
  HANDLE search = FindFirstFileExW(win32::widePath(path + "\\*").c_str(), FindExInfoBasic, &entry,
                                   FindExSearchNameMatch, nullptr, 0);
  if (search == INVALID_HANDLE_VALUE) return win32::fileError("list", path, GetLastError());
  std::unique_ptr<void, decltype(&FindClose)> guard(search, FindClose);
  std::vector<std::string> names;
  do {
    const std::wstring_view name = entry.cFileName;
    if (name != L"." && name != L"..") names.push_back(win32::fromWide(name));
  } while (names.size() < limit && FindNextFileW(search, &entry));
  // Below the limit, the loop can only have ended because FindNextFileW failed, so the last error
  // is its own: either the normal end or a real failure. At the limit that call was not made, and
  // the last error would mean nothing.
  if (names.size() < limit && GetLastError() != ERROR_NO_MORE_FILES) {
    return win32::fileError("list", path, GetLastError());
  }
  return names;
}

}  // namespace quillmere
