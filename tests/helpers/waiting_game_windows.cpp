// Test helper: a small "game" that keeps running, built once as the French release and
// once as the Spanish one.
//   game --idioma   prints the release's language and exits
//   game READY      creates READY and runs until READY is deleted (at most two minutes)
#include <windows.h>

#include <cstdio>
#include <cwchar>

int wmain(int argc, wchar_t** argv) {
  if (argc == 2 && std::wcscmp(argv[1], L"--idioma") == 0) {
    std::puts(GAME_LANGUAGE);
    return 0;
  }
  if (argc != 2) return 2;
  HANDLE ready = CreateFileW(argv[1], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
  CloseHandle(ready);
  for (int i = 0; i < 1200 && GetFileAttributesW(argv[1]) != INVALID_FILE_ATTRIBUTES; ++i) Sleep(100);
  return 0;
}
