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

bool isReadOnly(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0;
}

// A read-only file refuses deletion, or replacement by a move, with "access denied"
// too, and waiting never changes that: only a refusal where neither the file nor the
// destination it would replace (`replaced`, when not empty) has that mark may be a
// passing lock.
template <typename Attempt>
DWORD withLockRetries(const std::wstring& path, Attempt&& attempt, const std::wstring& replaced = {}) {
  return retryWhileTransient(
      RetryBudget{}, [&]() -> uint32_t { return attempt() ? 0 : GetLastError(); },
      [&](uint32_t code) {
        if (code != ERROR_ACCESS_DENIED) return isTransientLock(code);
        return deniedMoveMayPass(isReadOnly(path), replaced.empty() ? Replaces::nothing : Replaces::destination,
                                 !replaced.empty() && isReadOnly(replaced));
      },
      [](uint32_t milliseconds) { Sleep(milliseconds); });
}

FileIdentity identityIn(const BY_HANDLE_FILE_INFORMATION& info) {
  return FileIdentity{info.dwVolumeSerialNumber, (uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
}

// The identity of whatever `path` names, through links. No access rights needed:
// this works even while another program holds the file.
bool identity(const std::string& path, BY_HANDLE_FILE_INFORMATION& info) {
  HANDLE handle = CreateFileW(widePath(path).c_str(), 0,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  const bool ok = GetFileInformationByHandle(handle, &info) != 0;
  CloseHandle(handle);
  return ok;
}

// A named mutex, owned while held; the system abandons it when the process ends,
// and the next run that asks then gets it.
class WindowsFolderLock final : public FolderLock {
 public:
  explicit WindowsFolderLock(HANDLE mutex) : mutex_(mutex) {}
  ~WindowsFolderLock() override {
    ReleaseMutex(mutex_);
    CloseHandle(mutex_);
  }
  WindowsFolderLock(const WindowsFolderLock&) = delete;
  WindowsFolderLock& operator=(const WindowsFolderLock&) = delete;

 private:
  HANDLE mutex_;
};

class WindowsReadableFile final : public ReadableFile {
 public:
  WindowsReadableFile(HANDLE handle, std::string path) : handle_(handle), path_(std::move(path)) {}
  ~WindowsReadableFile() override {
    if (spare_ != INVALID_HANDLE_VALUE) CloseHandle(spare_);
    CloseHandle(handle_);
  }
  WindowsReadableFile(const WindowsReadableFile&) = delete;
  WindowsReadableFile& operator=(const WindowsReadableFile&) = delete;

  // Safe from several threads at once. A read at the handle's own file position goes
  // without an OVERLAPPED; any other offset moves that position first. Under Wine a
  // read given an OVERLAPPED costs a round trip to its server (to queue a completion
  // nobody waits for), many times the read itself when a patch reads the source in
  // thousands of pieces. That position is one for the whole handle, so only the
  // thread holding positionLock_ uses it; a read that meets the lock held goes to a
  // second handle of the same file, at the offset an OVERLAPPED gives, where no read
  // depends on that handle's own position.
  Result<size_t> readAt(uint64_t offset, std::span<uint8_t> buffer) override {
    const auto wanted = static_cast<DWORD>(std::min(buffer.size(), maxChunk));
    if (!TryAcquireSRWLockExclusive(&positionLock_)) {
      if (const HANDLE spare = spareHandle(); spare != INVALID_HANDLE_VALUE) {
        return readWithOffset(spare, offset, buffer.data(), wanted);
      }
      AcquireSRWLockExclusive(&positionLock_);  // no second handle: wait for the first
    }
    Result<size_t> read = readAtPosition(offset, buffer.data(), wanted);
    ReleaseSRWLockExclusive(&positionLock_);
    return read;
  }

  Result<uint64_t> size() override {
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(handle_, &size)) return fileError("stat", path_, GetLastError());
    return static_cast<uint64_t>(size.QuadPart);
  }

  std::optional<FileIdentity> identity() override {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(handle_, &info)) return std::nullopt;
    return identityIn(info);
  }

 private:
  static constexpr uint64_t unknownPosition = UINT64_MAX;

  // Only with positionLock_ held.
  Result<size_t> readAtPosition(uint64_t offset, uint8_t* buffer, DWORD wanted) {
    if (offset != position_) {
      position_ = unknownPosition;
      LARGE_INTEGER to{};
      to.QuadPart = static_cast<LONGLONG>(offset);
      if (!SetFilePointerEx(handle_, to, nullptr, FILE_BEGIN)) return fileError("read", path_, GetLastError());
      position_ = offset;
    }
    DWORD read = 0;
    if (!ReadFile(handle_, buffer, wanted, &read, nullptr)) {
      const DWORD code = GetLastError();
      position_ = unknownPosition;
      if (code == ERROR_HANDLE_EOF) return size_t{0};
      return fileError("read", path_, code);
    }
    position_ += read;
    return static_cast<size_t>(read);
  }

  Result<size_t> readWithOffset(HANDLE handle, uint64_t offset, uint8_t* buffer, DWORD wanted) const {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD read = 0;
    if (!ReadFile(handle, buffer, wanted, &read, &at)) {
      const DWORD code = GetLastError();
      if (code == ERROR_HANDLE_EOF) return size_t{0};
      return fileError("read", path_, code);
    }
    return static_cast<size_t>(read);
  }

  // The second handle, opened once on first need: the same file (ReOpenFile cannot
  // reach another one put under its name), or INVALID_HANDLE_VALUE when it cannot be
  // opened.
  HANDLE spareHandle() {
    InitOnceExecuteOnce(
        &spareOnce_,
        [](PINIT_ONCE, PVOID self, PVOID*) -> BOOL {
          auto* file = static_cast<WindowsReadableFile*>(self);
          file->spare_ = ReOpenFile(file->handle_, GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, 0);
          return TRUE;
        },
        this, nullptr);
    return spare_;
  }

  HANDLE handle_;
  std::string path_;
  SRWLOCK positionLock_ = SRWLOCK_INIT;
  uint64_t position_ = 0;  // handle_'s file position: where a read without offset starts
  INIT_ONCE spareOnce_ = INIT_ONCE_STATIC_INIT;
  HANDLE spare_ = INVALID_HANDLE_VALUE;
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

  std::optional<FileIdentity> identity() override {
    BY_HANDLE_FILE_INFORMATION info{};
    if (handle_ == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(handle_, &info)) return std::nullopt;
    return identityIn(info);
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
    // A pipe or a device is no game and no settings file: refused before any read.
    if (GetFileType(handle) != FILE_TYPE_DISK) {
      CloseHandle(handle);
      return Error("read " + path + ": Not a regular file");
    }
    return std::unique_ptr<ReadableFile>(std::make_unique<WindowsReadableFile>(handle, path));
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
    // A link to a folder (a junction or a directory symbolic link) is a name of its
    // own, removed as such: RemoveDirectoryW takes the link, never what it points to.
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    const bool folderLink = attributes != INVALID_FILE_ATTRIBUTES &&
                            (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
                            (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    const DWORD code = withLockRetries(wide, [&] {
      return (folderLink ? RemoveDirectoryW(wide.c_str()) : DeleteFileW(wide.c_str())) != 0;
    });
    if (code != 0) return fileError("remove", path, code);
    return success();
  }

  Result<void> rename(const std::string& from, const std::string& to) override {
    return move(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
  }

  Result<void> moveNoReplace(const std::string& from, const std::string& to) override {
    return move(from, to, MOVEFILE_WRITE_THROUGH);
  }

  Result<void> clearReadOnly(const std::string& path) override {
    const std::wstring wide = widePath(path);
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return fileError("stat", path, GetLastError());
    if ((attributes & FILE_ATTRIBUTE_READONLY) == 0) return success();
    if (!SetFileAttributesW(wide.c_str(), attributes & ~DWORD{FILE_ATTRIBUTE_READONLY})) {
      return fileError("chmod", path, GetLastError());
    }
    return success();
  }

  Result<std::unique_ptr<FolderLock>> lockFolder(const std::string& folder) override {
    // Named after the folder's identity, so that every spelling of the same folder
    // (letter case, a share's name, a link) meets the same lock.
    BY_HANDLE_FILE_INFORMATION info{};
    if (!identity(folder, info)) return fileError("lock", folder, GetLastError());
    const std::wstring name = L"Local\\quillmere-parche-es-" + std::to_wstring(info.dwVolumeSerialNumber) +
                              L"-" + std::to_wstring(info.nFileIndexHigh) + L"-" +
                              std::to_wstring(info.nFileIndexLow);
    HANDLE mutex = CreateMutexW(nullptr, FALSE, name.c_str());
    if (mutex == nullptr) {
      // A mutex made by an elevated run may be closed to this one: that run is alive.
      const DWORD code = GetLastError();
      Error error = fileError("lock", folder, code);
      return code == ERROR_ACCESS_DENIED ? Error(error.message(), ErrorKind::inUse) : error;
    }
    const DWORD waited = WaitForSingleObject(mutex, 0);
    if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) {
      CloseHandle(mutex);
      return Error(fileError("lock", folder, ERROR_LOCK_VIOLATION).message(), ErrorKind::inUse);
    }
    return std::unique_ptr<FolderLock>(std::make_unique<WindowsFolderLock>(mutex));
  }

  std::optional<FileIdentity> identityOf(const std::string& path) override {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!identity(path, info)) return std::nullopt;
    return identityIn(info);
  }

 private:
  static Result<void> move(const std::string& from, const std::string& to, DWORD flags) {
    const std::wstring wideFrom = widePath(from);
    const std::wstring wideTo = widePath(to);
    // A replaced destination that is read-only refuses the move whatever the wait.
    const std::wstring replaced = (flags & MOVEFILE_REPLACE_EXISTING) != 0 ? wideTo : std::wstring();
    const DWORD code = withLockRetries(
        wideFrom, [&] { return MoveFileExW(wideFrom.c_str(), wideTo.c_str(), flags) != 0; }, replaced);
    if (code != 0) return fileError("rename", from + " " + to, code);
    return success();
  }
};

}  // namespace

FileSystem& realFileSystem() {
  static WindowsFileSystem fileSystem;
  return fileSystem;
}

}  // namespace quillmere
