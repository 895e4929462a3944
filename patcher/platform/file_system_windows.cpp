// The file system over Win32's W functions. Paths are UTF-8 inside the program and
// UTF-16 here.
#include <windows.h>

#include <algorithm>

#include "patcher/platform/file_system.h"
#include "patcher/platform/path.h"
#include "patcher/platform/retry.h"
#include "patcher/platform/win32_support.h"

namespace quillmere {

PathStyle nativePathStyle() { return PathStyle::windows; }

namespace {

using win32::fileError;
using win32::widePath;

// ReadFile and WriteFile take 32-bit sizes; stay well below that.
constexpr size_t maxChunk = size_t{1} << 30;

// Virus scanners and indexers open a freshly written executable for a moment right
// after it is closed; a rename or delete that meets such a handle is tried again in
// short steps, about 2 s in all, before its error is reported. A game that really
// is running, or held, fails the same way after the wait.
bool isTransientLock(uint32_t code) {
  return code == ERROR_SHARING_VIOLATION || code == ERROR_ACCESS_DENIED || code == ERROR_LOCK_VIOLATION;
}

template <typename Attempt>
DWORD withLockRetries(Attempt&& attempt) {
  return retryWhileTransient(
      RetryBudget{}, [&]() -> uint32_t { return attempt() ? 0 : GetLastError(); }, isTransientLock,
      [](uint32_t milliseconds) { Sleep(milliseconds); });
}

class WindowsReadableFile final : public ReadableFile {
 public:
  WindowsReadableFile(HANDLE handle, std::string path) : handle_(handle), path_(std::move(path)) {}
  ~WindowsReadableFile() override { CloseHandle(handle_); }
  WindowsReadableFile(const WindowsReadableFile&) = delete;
  WindowsReadableFile& operator=(const WindowsReadableFile&) = delete;

  Result<size_t> readAt(uint64_t offset, std::span<uint8_t> buffer) override {
    OVERLAPPED position{};
    position.Offset = static_cast<DWORD>(offset);
    position.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD read = 0;
    const auto wanted = static_cast<DWORD>(std::min(buffer.size(), maxChunk));
    if (!ReadFile(handle_, buffer.data(), wanted, &read, &position)) {
      DWORD code = GetLastError();
      if (code == ERROR_HANDLE_EOF) return size_t{0};
      return fileError("read", path_, code);
    }
    return static_cast<size_t>(read);
  }

  Result<uint64_t> size() override {
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(handle_, &size)) return fileError("stat", path_, GetLastError());
    return static_cast<uint64_t>(size.QuadPart);
  }

 private:
  HANDLE handle_;
  std::string path_;
};

class WindowsWritableFile final : public WritableFile {
 public:
  WindowsWritableFile(HANDLE handle, std::string path) : handle_(handle), path_(std::move(path)) {}
  ~WindowsWritableFile() override {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
  }
  WindowsWritableFile(const WindowsWritableFile&) = delete;
  WindowsWritableFile& operator=(const WindowsWritableFile&) = delete;

  Result<void> write(std::span<const uint8_t> data) override {
    if (handle_ == INVALID_HANDLE_VALUE) return fileError("write", path_, ERROR_INVALID_HANDLE);
    while (!data.empty()) {
      DWORD written = 0;
      const auto wanted = static_cast<DWORD>(std::min(data.size(), maxChunk));
      if (!WriteFile(handle_, data.data(), wanted, &written, nullptr)) {
        return fileError("write", path_, GetLastError());
      }
      if (written == 0) return fileError("write", path_, ERROR_WRITE_FAULT);
      data = data.subspan(written);
    }
    return success();
  }

  Result<void> sync() override {
    if (handle_ == INVALID_HANDLE_VALUE) return fileError("sync", path_, ERROR_INVALID_HANDLE);
    if (!FlushFileBuffers(handle_)) return fileError("sync", path_, GetLastError());
    return success();
  }

  Result<void> close() override {
    if (handle_ == INVALID_HANDLE_VALUE) return fileError("close", path_, ERROR_INVALID_HANDLE);
    HANDLE handle = handle_;
    handle_ = INVALID_HANDLE_VALUE;
    if (!CloseHandle(handle)) return fileError("close", path_, GetLastError());
    return success();
  }

 private:
  HANDLE handle_;
  std::string path_;
};

class WindowsFileSystem final : public FileSystem {
 public:
  Result<std::unique_ptr<ReadableFile>> openForReading(const std::string& path) override {
    HANDLE handle = CreateFileW(widePath(path).c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return fileError("open", path, GetLastError());
    return std::unique_ptr<ReadableFile>(std::make_unique<WindowsReadableFile>(handle, path));
  }

  Result<std::unique_ptr<WritableFile>> createOrTruncate(const std::string& path) override {
    HANDLE handle = CreateFileW(widePath(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                                FILE_SHARE_READ, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                nullptr);
    if (handle == INVALID_HANDLE_VALUE) return fileError("open", path, GetLastError());
    return std::unique_ptr<WritableFile>(std::make_unique<WindowsWritableFile>(handle, path));
  }

  Result<std::unique_ptr<WritableFile>> createNew(const std::string& path) override {
    // CREATE_NEW fails on any existing name, a link included.
    HANDLE handle = CreateFileW(widePath(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                                FILE_SHARE_READ, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return fileError("open", path, GetLastError());
    return std::unique_ptr<WritableFile>(std::make_unique<WindowsWritableFile>(handle, path));
  }

  Result<FileInfo> stat(const std::string& path) override {
    DWORD attributes = GetFileAttributesW(widePath(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return fileError("stat", path, GetLastError());
    return FileInfo{(attributes & FILE_ATTRIBUTE_DIRECTORY) != 0};
  }

  Result<void> remove(const std::string& path) override {
    const std::wstring wide = widePath(path);
    const DWORD code = withLockRetries([&] { return DeleteFileW(wide.c_str()) != 0; });
    if (code != 0) return fileError("remove", path, code);
    return success();
  }

  Result<void> rename(const std::string& from, const std::string& to) override {
    const std::wstring wideFrom = widePath(from);
    const std::wstring wideTo = widePath(to);
    const DWORD code = withLockRetries([&] {
      return MoveFileExW(wideFrom.c_str(), wideTo.c_str(),
                         MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
    });
    if (code != 0) return fileError("rename", from + " " + to, code);
    return success();
  }

  bool isSameFile(const std::string& first, const std::string& second) override {
    BY_HANDLE_FILE_INFORMATION a{};
    BY_HANDLE_FILE_INFORMATION b{};
    if (!identity(first, a) || !identity(second, b)) return false;
    return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber &&
           a.nFileIndexHigh == b.nFileIndexHigh && a.nFileIndexLow == b.nFileIndexLow;
  }

 private:
  static bool identity(const std::string& path, BY_HANDLE_FILE_INFORMATION& info) {
    // No access rights needed: this works even while another program holds the file.
    HANDLE handle = CreateFileW(widePath(path).c_str(), 0,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    const bool ok = GetFileInformationByHandle(handle, &info) != 0;
    CloseHandle(handle);
    return ok;
  }
};

}  // namespace

FileSystem& realFileSystem() {
  static WindowsFileSystem fileSystem;
  return fileSystem;
}

}  // namespace quillmere
