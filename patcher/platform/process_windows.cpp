#include <windows.h>

#include <string>
#include <vector>

#include "patcher/platform/process.h"
#include "patcher/platform/win32_support.h"

namespace quillmere {

Result<std::string> executablePath() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) {
      return Error("GetModuleFileNameW: " + win32::systemMessage(GetLastError()));
    }
    if (n < path.size()) {
      path.resize(n);
      // A long path comes back in the "\\?\" form; the program's own paths never are.
      if (path.rfind(L"\\\\?\\UNC\\", 0) == 0) {
        path = L"\\\\" + path.substr(8);
      } else if (path.rfind(L"\\\\?\\", 0) == 0) {
        path = path.substr(4);
      }
      return win32::fromWide(path);
    }
    path.resize(path.size() * 2);
  }
}

}  // namespace quillmere
