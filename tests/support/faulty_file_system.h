// The real file system with a log of every call and failures on demand, so that each
// way out of an operation is one row of a table and the log proves what was written.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "patcher/platform/file_system.h"

namespace quillmere::testing {

enum class FileOperation { open, create, write, sync, close, stat, remove, rename, clearReadOnly, lock };

// How a planned write failure behaves: nothing reaches the file (a full disk), or
// the first half of the data does (a write cut short).
enum class WriteFault { nothingWritten, halfWritten };

// One recorded call: what fail() needs to make exactly this call fail again.
struct RecordedCall {
  FileOperation operation;
  std::string name;  // the file name (for a rename, the source's)
  int occurrence;    // 1 for the first call of this operation on this name
  std::string text;  // as calls() shows it
};

class FaultyFileSystem final : public FileSystem {
 public:
  explicit FaultyFileSystem(FileSystem& inner = realFileSystem()) : inner_(inner) {}

  // Makes the `occurrence`-th call of `operation` on a path whose file name is `name`
  // (for a rename: the source's) fail with `error`, without touching the disk.
  void fail(FileOperation operation, std::string_view name, Error error, int occurrence = 1,
            WriteFault writeFault = WriteFault::nothingWritten);
  // Runs `action` once, right before the `occurrence`-th call of `operation` on a path
  // whose file name is `name` goes through: how a test plays another program changing
  // the folder in the middle of a run.
  void before(FileOperation operation, std::string_view name, std::function<void()> action,
              int occurrence = 1);
  // Runs `action` right before each identityOf() of a path whose file name is `name`
  // is answered (those calls change nothing and are not logged): how a test changes
  // the folder just before the run checks that a name still holds what it verified.
  void beforeIdentityOf(std::string_view name, std::function<void()> action);
  // Whether the planned failure that the last call met leaves half its data written.
  bool halfWritten() const { return halfWritten_; }

  // Every call so far as "operation name" (file names only; a rename shows both).
  const std::vector<std::string>& calls() const { return calls_; }
  const std::vector<RecordedCall>& recorded() const { return recorded_; }
  // The calls that change the disk: create, write, remove, rename (a move that
  // never replaces is logged as a rename too), clearReadOnly.
  std::vector<std::string> changes() const;
  // Files opened through this file system, readable and writable alike, that are not
  // closed yet. A leaked handle goes unnoticed on disk (POSIX and Windows, with
  // FILE_SHARE_DELETE, both delete an open file), so tests check this is 0.
  int openFiles() const { return opened_ - closed_; }
  // Called by the files this file system hands out.
  void noteClosed() {
    const std::lock_guard lock(*mutex_);
    ++closed_;
  }

  Result<std::unique_ptr<ReadableFile>> openForReading(const std::string& path) override;
  // Logged as "create".
  Result<std::unique_ptr<WritableFile>> createNew(const std::string& path) override;
  Result<FileInfo> stat(const std::string& path) override;
  Result<void> remove(const std::string& path) override;
  Result<void> rename(const std::string& from, const std::string& to) override;
  // Logged and failed like rename().
  Result<void> moveNoReplace(const std::string& from, const std::string& to) override;
  Result<void> clearReadOnly(const std::string& path) override;
  // Logged as "lock" with the folder's name.
  Result<std::unique_ptr<FolderLock>> lockFolder(const std::string& folder) override;
  std::optional<FileIdentity> identityOf(const std::string& path) override;

  // Logs the call and returns the planned failure for it, if any.
  std::optional<Error> record(FileOperation operation, const std::string& path,
                              const std::string& secondPath = "");

 private:
  void noteOpened() {
    const std::lock_guard lock(*mutex_);
    ++opened_;
  }
  struct PlannedFailure {
    FileOperation operation;
    std::string name;
    Error error;
    int remaining;
    WriteFault writeFault;
  };
  struct PlannedAction {
    FileOperation operation;
    std::string name;
    std::function<void()> action;
    int remaining;
  };
  FileSystem& inner_;
  // Two threads may read through it at once (make's check): each call is logged
  // whole, and counted, under this lock.
  std::unique_ptr<std::mutex> mutex_ = std::make_unique<std::mutex>();
  std::vector<PlannedFailure> failures_;
  std::vector<PlannedAction> actions_;
  std::vector<std::pair<std::string, std::function<void()>>> identityActions_;
  std::vector<std::string> calls_;
  std::vector<RecordedCall> recorded_;
  bool halfWritten_ = false;
  int opened_ = 0;
  int closed_ = 0;
};

}  // namespace quillmere::testing
