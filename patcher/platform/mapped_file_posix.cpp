/*
 * Maps a whole regular file into memory read-only through mmap. mapFile opens the path, checks
 * with fstat that it is a regular file, maps it and closes the descriptor; the object it returns
 * then owns the mapping and unmaps it when destroyed. Failures go through mapError, which joins
 * the step, the path and the system's text.
 */
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "patcher/platform/mapped_file.h"

namespace quillmere {
namespace {

Error mapError(std::string_view operation, const std::string& path, int errorNumber) {
  // ENOTDIR means that a parent in the path is not a folder, so nothing can exist there: it counts
  // as missing, like ENOENT.
  const bool missing = errorNumber == ENOENT || errorNumber == ENOTDIR;
  return Error(std::string(operation) + " " + path + ": " + std::strerror(errorNumber),
               missing ? ErrorKind::notFound : ErrorKind::other);
}

class PosixMappedFile final : public MappedFile {
 public:
  PosixMappedFile(void* address, size_t size) : address_(address), size_(size) {}
  ~PosixMappedFile() override {
    // Size 0 means nothing was mapped, and munmap rejects a zero length.
    if (size_ > 0) ::munmap(address_, size_);
  }
  std::span<const uint8_t> bytes() const override {
    return {static_cast<const uint8_t*>(address_), size_};
  }

 private:
  void* address_;
  size_t size_;
};

}  // namespace

Result<std::unique_ptr<MappedFile>> mapFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return mapError("open", path, errno);
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    // Saved first, because close may overwrite errno.
    const int error = errno;
    ::close(fd);
    return mapError("read", path, error);
  }
  if (!S_ISREG(info.st_mode)) {
    ::close(fd);
    // Opening a folder with O_RDONLY succeeds, so it is refused here, with the error that reading
    // it would give.
    return mapError("read", path, S_ISDIR(info.st_mode) ? EISDIR : EINVAL);
  }
  const size_t size = static_cast<size_t>(info.st_size);
  void* address = nullptr;
  // mmap fails on a zero length; an empty file keeps the null address and size 0.
  if (size > 0) {
    // MAP_POPULATE maps every cached page in one go instead of one fault at a time.
    address = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
    if (address == MAP_FAILED) {
      const int error = errno;
      ::close(fd);
      return mapError("map", path, error);
    }
  }
  ::close(fd);  // the mapping stays valid without the descriptor
  return std::unique_ptr<MappedFile>(std::make_unique<PosixMappedFile>(address, size));
}

}  // namespace quillmere
