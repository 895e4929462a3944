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
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "patcher/platform/result.h"

namespace quillmere {

using Bytes = std::vector<uint8_t>;

// What makes a file itself, whatever its names: equal for two names of one file (a
// hard link, another spelling), different for a file put in another's place.
struct FileIdentity {
  uint64_t volume = 0;
  uint64_t index = 0;
  bool operator==(const FileIdentity&) const = default;
};

// A file opened for positional reads. Closes itself when destroyed.
class ReadableFile {
 public:
  virtual ~ReadableFile() = default;
  // Reads up to buffer.size() bytes at `offset`; returns how many were read, 0 only at
  // the end of the file.
  virtual Result<size_t> readAt(uint64_t offset, std::span<uint8_t> buffer) = 0;
  // The file's size now.
  virtual Result<uint64_t> size() = 0;
  // This file's identity, or nothing when the system cannot tell it.
  virtual std::optional<FileIdentity> identity() = 0;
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
  // This file's identity, or nothing when the system cannot tell it (or once closed):
  // what lets a caller check that a name still holds the file it wrote.
  virtual std::optional<FileIdentity> identity() { return std::nullopt; }
};

struct FileInfo {
  bool isDirectory = false;
};

// Held while a run works in a folder; the system releases it when the holder ends,
// however it ends, so a killed run never leaves it behind.
class FolderLock {
 public:
  virtual ~FolderLock() = default;
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // Opens a regular file (through links); anything else, a folder, a pipe or a device,
  // is refused without waiting on it, as "read PATH: Not a regular file".
  virtual Result<std::unique_ptr<ReadableFile>> openForReading(const std::string& path) = 0;
  // Creates the file only if nothing, not even a link, lies at `path` (0666 before
  // umask); fails otherwise (ErrorKind::alreadyExists when something lies there),
  // leaving what was there as it was.
  virtual Result<std::unique_ptr<WritableFile>> createNew(const std::string& path) = 0;
  // Fails with ErrorKind::notFound when nothing exists at `path`.
  virtual Result<FileInfo> stat(const std::string& path) = 0;
  // Removes the name `path` itself: a link goes, never what it points to.
  virtual Result<void> remove(const std::string& path) = 0;
  // Moves `from` to `to`, replacing an existing `to`.
  virtual Result<void> rename(const std::string& from, const std::string& to) = 0;
  // Moves `from` to `to` only when nothing, not even a link, lies at `to`; fails
  // with ErrorKind::alreadyExists when something does, changing nothing.
  virtual Result<void> moveNoReplace(const std::string& from, const std::string& to) = 0;
  // Lets the file be deleted where a read-only mark would refuse it (Windows); a
  // no-op where deleting does not depend on the file's own mode (POSIX).
  virtual Result<void> clearReadOnly(const std::string& path) = 0;
  // Makes this process the only one working in `folder` until the lock is
  // destroyed: fails with ErrorKind::inUse while another holds it.
  virtual Result<std::unique_ptr<FolderLock>> lockFolder(const std::string& folder) = 0;
  // The identity of the file `path` names now (through links), or nothing when
  // nothing is there: what a caller compares with a file it verified earlier, to know
  // that the name still holds that very file and not only one of that name.
  virtual std::optional<FileIdentity> identityOf(const std::string& path) = 0;

  // Built on the operations above.
  // True when both paths exist and name the same file, however they are spelled
  // (letter case, "..", links). False when either does not exist.
  bool isSameFile(const std::string& first, const std::string& second);
  // The whole file; one larger than `limit` bytes fails as "read PATH: File too
  // large" after reading no more than `limit` + 1 bytes.
  Result<Bytes> readWholeFile(const std::string& path, uint64_t limit = UINT64_MAX);
  // A new empty file at `path`: whatever name lay there is removed first (a link
  // itself, never what it points to), so nothing is ever written through an old name.
  Result<std::unique_ptr<WritableFile>> createInPlaceOf(const std::string& path);
  // Writes `data` to a file made by createInPlaceOf(), flushes it to stable storage
  // and closes it.
  Result<void> writeWholeFile(const std::string& path, std::span<const uint8_t> data);
  // The same through createNew(): a name that exists is left as found, and a file
  // created here but not completed is deleted again (ignoring the outcome).
  Result<void> writeNewFile(const std::string& path, std::span<const uint8_t> data);
};

// The platform's file system; one for the whole process.
FileSystem& realFileSystem();

}  // namespace quillmere
