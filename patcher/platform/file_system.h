// The file system, behind exactly the operations the program needs.
//
// Every error names the operation, the path (both paths for a rename) and the
// system's message, the same way on every platform:
//   "open C:\juego\Quillmere.exe: The system cannot find the file specified"
//   "rename a b: Permission denied"
// Reads past the end report errEOF(); nothing else here knows Spanish.
//
// realFileSystem() is the platform's; tests wrap it to record calls and to make
// chosen operations fail.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "patcher/platform/result.h"

namespace quillmere {

using Bytes = std::vector<uint8_t>;

// A file opened for positional reads. Closes itself when destroyed.
class ReadableFile {
 public:
  virtual ~ReadableFile() = default;
  // Reads up to buffer.size() bytes at `offset`; returns how many were read, 0 only at
  // the end of the file.
  virtual Result<size_t> readAt(uint64_t offset, std::span<uint8_t> buffer) = 0;
  // The file's size now.
  virtual Result<uint64_t> size() = 0;
};

// A file opened for writing. Closes itself when destroyed (ignoring the outcome);
// close() closes it explicitly and reports the error.
class WritableFile {
 public:
  virtual ~WritableFile() = default;
  // Writes all of `data` or fails.
  virtual Result<void> write(std::span<const uint8_t> data) = 0;
  // Flushes what was written to stable storage.
  virtual Result<void> sync() = 0;
  virtual Result<void> close() = 0;
};

struct FileInfo {
  bool isDirectory = false;
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  virtual Result<std::unique_ptr<ReadableFile>> openForReading(const std::string& path) = 0;
  // Creates the file, or truncates it, as an ordinary writable file (0666 before umask).
  virtual Result<std::unique_ptr<WritableFile>> createOrTruncate(const std::string& path) = 0;
  // Creates the file only if nothing, not even a link, lies at `path` (0666 before
  // umask); fails otherwise, leaving what was there as it was.
  virtual Result<std::unique_ptr<WritableFile>> createNew(const std::string& path) = 0;
  // Fails with ErrorKind::notFound when nothing exists at `path`.
  virtual Result<FileInfo> stat(const std::string& path) = 0;
  virtual Result<void> remove(const std::string& path) = 0;
  // Moves `from` to `to`, replacing an existing `to`.
  virtual Result<void> rename(const std::string& from, const std::string& to) = 0;
  // True when both paths exist and name the same file, however they are spelled
  // (letter case, "..", links). False when either does not exist.
  virtual bool isSameFile(const std::string& first, const std::string& second) = 0;

  // Built on the operations above.
  Result<Bytes> readWholeFile(const std::string& path);
  // Creates or truncates `path`, writes `data`, flushes it to stable storage, closes it.
  Result<void> writeWholeFile(const std::string& path, std::span<const uint8_t> data);
  // The same through createNew(): a name that exists is left as found, and a file
  // created here but not completed is deleted again (ignoring the outcome).
  Result<void> writeNewFile(const std::string& path, std::span<const uint8_t> data);
};

// The platform's file system; one for the whole process.
FileSystem& realFileSystem();

}  // namespace quillmere
