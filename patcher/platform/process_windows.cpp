#include <windows.h>
#include <shellapi.h>
#include <winnetwk.h>

#include <string>
#include <vector>

#include "patcher/platform/process.h"
#include "patcher/platform/win32_support.h"

namespace quillmere {

Result<std::string> executablePath() {
  std::wstring path(MAX_PATH, L'\0');
  // With a buffer too small the call cuts the path and returns the buffer's size, so only a
  // smaller result is complete. The buffer doubles until then: 260, 520 and so on.
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) {
      return Error("GetModuleFileNameW: " + win32::systemMessage(GetLastError()));
    }
    if (n < path.size()) {
      path.resize(n);
      // A long path comes back in the "\\?\" form; the program's own paths never are.
      if (path.rfind(L"\\\\?\\UNC\\", 0) == 0) {
        // Dropping the 8 characters of the prefix and putting two backslashes back turns
        // `\\?\UNC\servidor\juegos` into `\\servidor\juegos`.
        path = L"\\\\" + path.substr(8);
      } else if (path.rfind(L"\\\\?\\", 0) == 0) {
        path = path.substr(4);
      }
      return win32::fromWide(path);
    }
    path.resize(path.size() * 2);
  }
}

namespace {

bool runsElevated() {
  HANDLE token = nullptr;
  // A failed query counts as not elevated, here and below.
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  TOKEN_ELEVATION elevation{};
  DWORD size = 0;
  const bool elevated = GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &size) &&
                        elevation.TokenIsElevated != 0;
  CloseHandle(token);
  return elevated;
}

// The share a drive letter is mapped to, or nothing for a local drive.
std::optional<std::string> shareOfDrive(char drive) {
  const wchar_t local[] = {static_cast<wchar_t>(drive), L':', L'\0'};
  std::wstring remote(MAX_PATH, L'\0');
  for (;;) {
    auto size = static_cast<DWORD>(remote.size());
    const DWORD code = WNetGetConnectionW(local, remote.data(), &size);
    if (code == ERROR_MORE_DATA) {
      // The call has stored the length it needs in `size`.
      remote.resize(size + 1);
      continue;
    }
    if (code != NO_ERROR) return std::nullopt;
    // Cuts the string at its terminator; the rest of the buffer is still zeros.
    remote.resize(wcslen(remote.c_str()));
    return win32::fromWide(remote);
  }
}

Result<int> relaunchElevated(const std::string& argument) {
  auto program = executablePath();
  if (!program) return program.error();
  // The new process starts elsewhere, so a relative game path would lose its meaning.
  std::wstring wideArgument = win32::toWide(argument);
  // Asked with no buffer, the call returns the size including the terminator; the second call
  // returns the length without it, hence `length < needed` on success. If either fails, the
  // argument goes on as it was given.
  const DWORD needed = GetFullPathNameW(wideArgument.c_str(), 0, nullptr, nullptr);
  if (needed > 0) {
    std::wstring full(needed, L'\0');
    const DWORD length = GetFullPathNameW(wideArgument.c_str(), needed, full.data(), nullptr);
    if (length > 0 && length < needed) wideArgument = full.substr(0, length);
  }
  const std::wstring file = win32::toWide(*program);
  // The path must be absolute by now, because only one starting with a drive letter is looked up.
  // The lookup happens in this process, which still sees the player's mappings.
  const std::string reachable = pathForAdministratorRun(win32::fromWide(wideArgument), shareOfDrive);
  const std::wstring parameters = win32::toWide(quoteWindowsArgument(reachable));
  SHELLEXECUTEINFOW execute{};
  execute.cbSize = sizeof execute;
  // The first flag makes the call hand over the process handle, which the wait and the exit status
  // need; it must be closed here.
  execute.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC;
  execute.lpVerb = L"runas";
  // The structure holds bare pointers, so both strings are named locals that outlive the call.
  execute.lpFile = file.c_str();
  execute.lpParameters = parameters.c_str();
  execute.nShow = SW_SHOWNORMAL;
  // This is also the way out when the player refuses the system's prompt.
  if (!ShellExecuteExW(&execute)) return Error("ShellExecuteExW: " + win32::systemMessage(GetLastError()));
  if (execute.hProcess == nullptr) return Error("ShellExecuteExW: no process");
  WaitForSingleObject(execute.hProcess, INFINITE);
  DWORD status = 1;
  const bool known = GetExitCodeProcess(execute.hProcess, &status);
  CloseHandle(execute.hProcess);
  if (!known) return Error("GetExitCodeProcess: " + win32::systemMessage(GetLastError()));
  return static_cast<int>(status);
}

}  // namespace

AdministratorRights administratorRights() {
  return AdministratorRights{true, runsElevated(), relaunchElevated};
}

bool consoleIsOwn() {
  // A console opened for this process alone lists no other process attached to it; a
  // command prompt's lists the prompt too. 0 means no console at all.
  DWORD processes[2];
  return GetConsoleProcessList(processes, 2) == 1;
}

}  // namespace quillmere
