// The file system over POSIX calls.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "patcher/platform/file_system.h"
#include "patcher/platform/path.h"
#include "patcher/platform/write_fully_posix.h"

namespace quillmere {

PathStyle nativePathStyle() { return PathStyle::posix; }

namespace {

Error fileError(std::string_view operation, std::string_view path, int errorNumber) {
  std::string message(operation);
  message += ' ';
  message += path;
  message += ": ";
  message += std::strerror(errorNumber);
  ErrorKind kind = ErrorKind::other;
  if (errorNumber == ENOENT || errorNumber == ENOTDIR) kind = ErrorKind::notFound;
  if (errorNumber == EACCES || errorNumber == EPERM || errorNumber == EROFS) kind = ErrorKind::accessDenied;
  return Error(std::move(message), kind);
}

class PosixReadableFile final : public ReadableFile {
 public:
  PosixReadableFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  ~PosixReadableFile() override { ::close(fd_); }
  PosixReadableFile(const PosixReadableFile&) = delete;
  PosixReadableFile& operator=(const PosixReadableFile&) = delete;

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

 private:
  int fd_;
  std::string path_;
};

class PosixWritableFile final : public WritableFile {
 public:
  PosixWritableFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  ~PosixWritableFile() override {
    if (fd_ >= 0) ::close(fd_);
  }
  PosixWritableFile(const PosixWritableFile&) = delete;
  PosixWritableFile& operator=(const PosixWritableFile&) = delete;

  Result<void> write(std::span<const uint8_t> data) override {
    if (fd_ < 0) return fileError("write", path_, EBADF);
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

  Result<void> close() override {
    if (fd_ < 0) return fileError("close", path_, EBADF);
    int fd = fd_;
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
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fileError("open", path, errno);
    struct stat info {};
    if (::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
      ::close(fd);
      return fileError("read", path, EISDIR);
    }
    return std::unique_ptr<ReadableFile>(std::make_unique<PosixReadableFile>(fd, path));
  }

  Result<std::unique_ptr<WritableFile>> createOrTruncate(const std::string& path) override {
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return fileError("open", path, errno);
    return std::unique_ptr<WritableFile>(std::make_unique<PosixWritableFile>(fd, path));
  }

  Result<std::unique_ptr<WritableFile>> createNew(const std::string& path) override {
    // O_EXCL also refuses a symbolic link, dangling or not, instead of following it.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return fileError("open", path, errno);
    return std::unique_ptr<WritableFile>(std::make_unique<PosixWritableFile>(fd, path));
  }

  Result<FileInfo> stat(const std::string& path) override {
    struct stat info {};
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

  bool isSameFile(const std::string& first, const std::string& second) override {
    struct stat a {};
    struct stat b {};
    if (::stat(first.c_str(), &a) != 0 || ::stat(second.c_str(), &b) != 0) return false;
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
  }
};

}  // namespace

FileSystem& realFileSystem() {
  static PosixFileSystem fileSystem;
  return fileSystem;
}

}  // namespace quillmere
