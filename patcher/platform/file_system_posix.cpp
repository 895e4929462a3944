// The file system over POSIX calls.
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "patcher/platform/file_system.h"
#include "patcher/platform/path.h"
#include "patcher/platform/write_fully_posix.h"

namespace quillmere {

// Carries out the program's file operations with POSIX calls and turns each failure into an Error
// of the form "operation path: message". PosixFileSystem opens a descriptor and hands it to a
// readable file, a writable file or a folder lock, which from then on owns it and closes it when
// destroyed. The open files work on that descriptor and use their stored path only for messages,
// so a rename or replacement of the name does not redirect them. errno has to be saved before any
// clean-up call, because close() or unlink() may overwrite it.
PathStyle nativePathStyle() { return PathStyle::posix; }

namespace {

Error fileError(std::string_view operation, std::string_view path, std::string_view systemMessage,
                ErrorKind kind = ErrorKind::other) {
  std::string message(operation);
  message += ' ';
  message += path;
  message += ": ";
  message += systemMessage;
  return Error(std::move(message), kind);
}

// Maps errno to the few kinds callers tell apart; the rest stays `other`. ENOTDIR counts as
// notFound because a path that runs through a plain file cannot name anything: stat on "a/b" with
// "a" a file gives "stat a/b: Not a directory", kind notFound. inUse is not assigned here;
// lockFolder() picks it itself.
Error fileError(std::string_view operation, std::string_view path, int errorNumber) {
  ErrorKind kind = ErrorKind::other;
  if (errorNumber == ENOENT || errorNumber == ENOTDIR) kind = ErrorKind::notFound;
  if (errorNumber == EACCES || errorNumber == EPERM || errorNumber == EROFS) kind = ErrorKind::accessDenied;
  if (errorNumber == EEXIST) kind = ErrorKind::alreadyExists;
  return fileError(operation, path, std::strerror(errorNumber), kind);
}

// Inode numbers are unique only within one file system, so the device number has to go with them.
FileIdentity identityIn(const struct stat& info) {
  return FileIdentity{static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)};
}

// Released by the system when the descriptor closes, the process's end included.
class PosixFolderLock final : public FolderLock {
 public:
  explicit PosixFolderLock(int fd) : fd_(fd) {}
  ~PosixFolderLock() override { ::close(fd_); }
  // A copy would close the same number twice, and the second close could hit an unrelated
  // descriptor opened in between.
  PosixFolderLock(const PosixFolderLock&) = delete;
  PosixFolderLock& operator=(const PosixFolderLock&) = delete;

 private:
  int fd_;
};

class PosixReadableFile final : public ReadableFile {
 public:
  PosixReadableFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  ~PosixReadableFile() override { ::close(fd_); }
  PosixReadableFile(const PosixReadableFile&) = delete;
  PosixReadableFile& operator=(const PosixReadableFile&) = delete;

  // pread() takes its own offset and leaves the descriptor's position alone, so threads can share
  // one file. A signal that interrupts the call only repeats it. Short counts are passed on as
  // they are: 4 bytes asked for at offset 8 of a 10-byte file return 2, and at offset 10 return 0.
  Result<size_t> readAt(uint64_t offset, std::span<uint8_t> buffer) override {
    for (;;) {
      ssize_t n = ::pread(fd_, buffer.data(), buffer.size(), static_cast<off_t>(offset));
      if (n >= 0) return static_cast<size_t>(n);
      if (errno != EINTR) return fileError("read", path_, errno);
    }
  }

  Result<uint64_t> size() override {
    struct stat info {};
    if (::fstat(fd_, &info) != 0) return fileError("stat", path_, errno);
    return static_cast<uint64_t>(info.st_size);
  }

  std::optional<FileIdentity> identity() override {
    struct stat info {};
    if (::fstat(fd_, &info) != 0) return std::nullopt;
    return identityIn(info);
  }

 private:
  int fd_;
  std::string path_;
};

class PosixWritableFile final : public WritableFile {
 public:
  PosixWritableFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  ~PosixWritableFile() override {
    // close() leaves -1 here, so a file closed explicitly is not closed again.
    if (fd_ >= 0) ::close(fd_);
  }
  PosixWritableFile(const PosixWritableFile&) = delete;
  PosixWritableFile& operator=(const PosixWritableFile&) = delete;

  Result<void> write(std::span<const uint8_t> data) override {
    if (fd_ < 0) return fileError("write", path_, EBADF);
    // writeFully() returns 0 or an errno value, which goes into the message as it is.
    const int failure = posix::writeFully(
        data, [this](const uint8_t* bytes, size_t size) { return ::write(fd_, bytes, size); });
    if (failure != 0) return fileError("write", path_, failure);
    return success();
  }

  Result<void> sync() override {
    if (fd_ < 0) return fileError("sync", path_, EBADF);
    if (::fsync(fd_) != 0) return fileError("sync", path_, errno);
    return success();
  }

  std::optional<FileIdentity> identity() override {
    struct stat info {};
    if (fd_ < 0 || ::fstat(fd_, &info) != 0) return std::nullopt;
    return identityIn(info);
  }

  Result<void> close() override {
    if (fd_ < 0) return fileError("close", path_, EBADF);
    int fd = fd_;
    // Cleared before the call, so that even a failing close is not repeated: Linux has released
    // the descriptor by then, and its number may already belong to another file.
    fd_ = -1;
    if (::close(fd) != 0) return fileError("close", path_, errno);
    return success();
  }

 private:
  int fd_;
  std::string path_;
};

class PosixFileSystem final : public FileSystem {
 public:
  Result<std::unique_ptr<ReadableFile>> openForReading(const std::string& path) override {
    // O_NONBLOCK so that opening a pipe never waits for a writer; a regular file reads
    // the same with it.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return fileError("open", path, errno);
    struct stat info {};
    // Asks the opened descriptor and not the path, so the file checked is the very one that will
    // be read, even if the name changes hands meanwhile.
    if (::fstat(fd, &info) != 0) {
      const int failure = errno;
      ::close(fd);
      return fileError("stat", path, failure);
    }
    if (S_ISDIR(info.st_mode)) {
      ::close(fd);
      return fileError("read", path, EISDIR);
    }
    if (!S_ISREG(info.st_mode)) {
      ::close(fd);
      return fileError("read", path, "Not a regular file");
    }
    return std::unique_ptr<ReadableFile>(std::make_unique<PosixReadableFile>(fd, path));
  }

  Result<std::unique_ptr<WritableFile>> createNew(const std::string& path) override {
    // O_EXCL refuses any existing name, a symbolic link (dangling or not) included;
    // O_NOFOLLOW says so once more.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return fileError("open", path, errno);
    return std::unique_ptr<WritableFile>(std::make_unique<PosixWritableFile>(fd, path));
  }

  Result<FileInfo> stat(const std::string& path) override {
    struct stat info {};
    // stat() follows links, so a link whose target is gone reports notFound although the link
    // itself exists.
    if (::stat(path.c_str(), &info) != 0) return fileError("stat", path, errno);
    return FileInfo{S_ISDIR(info.st_mode)};
  }

  Result<void> remove(const std::string& path) override {
    if (::unlink(path.c_str()) != 0) return fileError("remove", path, errno);
    return success();
  }

  Result<void> rename(const std::string& from, const std::string& to) override {
    if (::rename(from.c_str(), to.c_str()) != 0) {
      std::string both = from + " " + to;
      return fileError("rename", both, errno);
    }
    return success();
  }

  Result<void> moveNoReplace(const std::string& from, const std::string& to) override {
    const std::string both = from + " " + to;
    // The kernel checks and moves in one step, so a file that appears at `to` at the last moment
    // is still not replaced; EEXIST then becomes alreadyExists.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return success();
    // Only these two codes can mean that the no-replace rename is unsupported. Any other failure,
    // an existing `to` included, is final and must not reach the fallback.
    if (errno != EINVAL && errno != ENOSYS) return fileError("rename", both, errno);
    // A file system without the no-replace rename: a new link fails on any existing
    // name, and only then does the old name go.
    if (::link(from.c_str(), to.c_str()) != 0) return fileError("rename", both, errno);
    // Between link() and this call the file has both names. If the old one cannot be removed, the
    // new one is taken back so that a failed move leaves `from` as it was.
    if (::unlink(from.c_str()) != 0) {
      const int failure = errno;
      (void)::unlink(to.c_str());
      return fileError("rename", both, failure);
    }
    return success();
  }

  // Deleting a name on POSIX depends on the rights to its folder, so this succeeds without looking
  // at the path.
  Result<void> clearReadOnly(const std::string&) override { return success(); }

  Result<std::unique_ptr<FolderLock>> lockFolder(const std::string& folder) override {
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return fileError("lock", folder, errno);
    // The lock belongs to this one opening of the folder, so a second lockFolder() is refused even
    // within the same process. LOCK_NB makes it fail at once with EWOULDBLOCK, which becomes inUse
    // below, where otherwise it would wait.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const int failure = errno;
      ::close(fd);
      return failure == EWOULDBLOCK ? fileError("lock", folder, std::strerror(failure), ErrorKind::inUse)
                                    : fileError("lock", folder, failure);
    }
    return std::unique_ptr<FolderLock>(std::make_unique<PosixFolderLock>(fd));
  }

  std::optional<FileIdentity> identityOf(const std::string& path) override {
    struct stat info {};
    // Any failure gives nothing, a folder that may not be searched as well as a missing file.
    if (::stat(path.c_str(), &info) != 0) return std::nullopt;
    return identityIn(info);
  }
};

}  // namespace

FileSystem& realFileSystem() {
  static PosixFileSystem fileSystem;
  return fileSystem;
}

}  // namespace quillmere
