/*
 * Maps a whole file read-only through a Win32 file mapping. mapFile goes from file handle to
 * mapping object to view and closes each handle once the next stage holds what it needs, so the
 * returned object owns just the view. An empty file skips the mapping and is represented by a null
 * address with size 0.
 */
#include <windows.h>

#include "patcher/platform/mapped_file.h"
#include "patcher/platform/win32_support.h"

namespace quillmere {
namespace {

class WindowsMappedFile final : public MappedFile {
 public:
  WindowsMappedFile(const void* address, size_t size) : address_(address), size_(size) {}
  ~WindowsMappedFile() override {
    // Null stands for the empty file, which has no view to release.
    if (address_ != nullptr) UnmapViewOfFile(address_);
  }
  std::span<const uint8_t> bytes() const override {
    return {static_cast<const uint8_t*>(address_), size_};
  }

 private:
  const void* address_;
  size_t size_;
};

}  // namespace

Result<std::unique_ptr<MappedFile>> mapFile(const std::string& path) {
  HANDLE file = CreateFileW(win32::widePath(path).c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return win32::fileError("open", path, GetLastError());
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(file, &size)) {
    // Taken before CloseHandle, which may change the thread's last error.
    const DWORD error = GetLastError();
    CloseHandle(file);
    return win32::fileError("read", path, error);
  }
  if (size.QuadPart == 0) {  // an empty file cannot be mapped, and needs no mapping
    CloseHandle(file);
    return std::unique_ptr<MappedFile>(std::make_unique<WindowsMappedFile>(nullptr, 0));
  }
  HANDLE mapping = CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
  // Read before the file is closed, so that the close cannot replace it; it has a meaning only
  // when mapping is null.
  const DWORD mappingError = GetLastError();
  CloseHandle(file);  // the mapping keeps the file open as long as it needs it
  if (mapping == nullptr) return win32::fileError("map", path, mappingError);
  // Offset 0 and length 0 ask for a view of the whole mapping, which itself was made with the
  // file's full size.
  const void* address = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0);
  const DWORD viewError = GetLastError();
  CloseHandle(mapping);  // the view keeps the mapping
  if (address == nullptr) return win32::fileError("map", path, viewError);
  return std::unique_ptr<MappedFile>(
      std::make_unique<WindowsMappedFile>(address, static_cast<size_t>(size.QuadPart)));
}

}  // namespace quillmere
