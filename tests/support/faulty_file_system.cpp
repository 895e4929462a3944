/*
 * Wraps another file system so that nearly every operation is first logged, then either failed on
 * request or passed on to the real one. record() is the single gate for this: the path-based calls
 * and the writable file's write, sync and close go through it, and a planned error it returns goes
 * straight back to the caller. Files handed out are wrapped too and keep a reference to their
 * owner, which must therefore outlive them. Successful opens and later closings are tallied in the
 * owner, so a leaked file shows as a difference between the two.
 */
#include "tests/support/faulty_file_system.h"

#include "patcher/platform/path.h"

namespace quillmere::testing {
namespace {

// These words begin the lines of the log, and changes() picks its calls by them, so a word altered
// here must be altered there too.
const char* nameOf(FileOperation operation) {
  switch (operation) {
    case FileOperation::open: return "open";
    case FileOperation::create: return "create";
    case FileOperation::write: return "write";
    case FileOperation::sync: return "sync";
    case FileOperation::close: return "close";
    case FileOperation::stat: return "stat";
    case FileOperation::remove: return "remove";
    case FileOperation::rename: return "rename";
    case FileOperation::clearReadOnly: return "clearReadOnly";
    case FileOperation::lock: return "lock";
  }
  return "?";
}

// Logs, plans and counts use the last path component alone, so files of the same name in different
// folders share one plan and one occurrence count.
std::string fileName(const std::string& path) {
  return std::string(baseName(nativePathStyle(), path));
}

// Counts its closing once, when it is destroyed.
class FaultyReadableFile final : public ReadableFile {
 public:
  FaultyReadableFile(FaultyFileSystem& owner, std::unique_ptr<ReadableFile> inner)
      : owner_(owner), inner_(std::move(inner)) {}
  ~FaultyReadableFile() override { owner_.noteClosed(); }
  FaultyReadableFile(const FaultyReadableFile&) = delete;
  FaultyReadableFile& operator=(const FaultyReadableFile&) = delete;

  // Reads are neither logged nor failed; only the opening of the file can be.
  Result<size_t> readAt(uint64_t offset, std::span<uint8_t> buffer) override {
    return inner_->readAt(offset, buffer);
  }
  Result<uint64_t> size() override { return inner_->size(); }
  std::optional<FileIdentity> identity() override { return inner_->identity(); }

 private:
  FaultyFileSystem& owner_;
  std::unique_ptr<ReadableFile> inner_;
};

// Counts its closing once: at close(), or when destroyed without it.
class FaultyWritableFile final : public WritableFile {
 public:
  FaultyWritableFile(FaultyFileSystem& owner, std::unique_ptr<WritableFile> inner, std::string path)
      : owner_(owner), inner_(std::move(inner)), path_(std::move(path)) {}
  ~FaultyWritableFile() override {
    if (!closed_) owner_.noteClosed();
  }
  FaultyWritableFile(const FaultyWritableFile&) = delete;
  FaultyWritableFile& operator=(const FaultyWritableFile&) = delete;

  Result<void> write(std::span<const uint8_t> data) override {
    if (auto failure = owner_.record(FileOperation::write, path_)) {
      // The call still reports the planned error, but the first half is on disk: for 5 bytes, 2
      // are passed on. The flag is reset by the next record(), so it is read right away.
      if (owner_.halfWritten()) (void)inner_->write(data.first(data.size() / 2));
      return *failure;
    }
    return inner_->write(data);
  }
  Result<void> sync() override {
    if (auto failure = owner_.record(FileOperation::sync, path_)) return *failure;
    return inner_->sync();
  }
  std::optional<FileIdentity> identity() override { return inner_->identity(); }
  Result<void> close() override {
    // The inner file is closed before the plan is consulted, so a planned close failure still
    // releases the handle and leaves openFiles() balanced.
    auto closed = inner_->close();
    // The flag keeps a repeated close(), or the destructor after it, from counting the same file
    // twice.
    if (!closed_) owner_.noteClosed();
    closed_ = true;
    if (auto failure = owner_.record(FileOperation::close, path_)) return *failure;
    return closed;
  }

 private:
  FaultyFileSystem& owner_;
  std::unique_ptr<WritableFile> inner_;
  std::string path_;
  bool closed_ = false;
};

}  // namespace

// The count starts when the failure is planned, and an occurrence of 0 or less never fires.
void FaultyFileSystem::fail(FileOperation operation, std::string_view name, Error error,
                            int occurrence, WriteFault writeFault) {
  failures_.push_back(
      PlannedFailure{operation, std::string(name), std::move(error), occurrence, writeFault});
}

void FaultyFileSystem::before(FileOperation operation, std::string_view name, std::function<void()> action,
                              int occurrence) {
  actions_.push_back(PlannedAction{operation, std::string(name), std::move(action), occurrence});
}

std::optional<Error> FaultyFileSystem::record(FileOperation operation, const std::string& path,
                                              const std::string& secondPath) {
  // The lock stays held while planned actions run, and std::mutex is not recursive, so an action
  // must not make a logged call on this object or close one of its files.
  const std::lock_guard lock(*mutex_);
  std::string call = std::string(nameOf(operation)) + " " + fileName(path);
  if (!secondPath.empty()) call += " -> " + fileName(secondPath);
  calls_.push_back(call);
  const std::string name = fileName(path);
  // Counts earlier calls with the same operation and name: two writes to a.txt and then its rename
  // are numbered 1, 2 and 1.
  int occurrence = 1;
  for (const RecordedCall& earlier : recorded_) {
    if (earlier.operation == operation && earlier.name == name) ++occurrence;
  }
  // Logged before actions and failures are looked at, so a call that is made to fail appears in
  // the log as well.
  recorded_.push_back(RecordedCall{operation, name, occurrence, call});
  halfWritten_ = false;
  for (PlannedAction& planned : actions_) {
    // Only a matching call lowers the counter. With occurrence 2, the first match takes it to 1,
    // the second to 0 and runs the action; the test for more than 0 then keeps it from running
    // again.
    if (planned.operation == operation && planned.name == name && planned.remaining > 0 &&
        --planned.remaining == 0) {
      planned.action();
    }
  }
  for (PlannedFailure& failure : failures_) {
    if (failure.operation == operation && failure.name == name && failure.remaining > 0 &&
        --failure.remaining == 0) {
      halfWritten_ = failure.writeFault == WriteFault::halfWritten;
      return failure.error;
    }
  }
  return std::nullopt;
}

std::vector<std::string> FaultyFileSystem::changes() const {
  std::vector<std::string> changes;
  for (const std::string& call : calls_) {
    // The trailing space makes each prefix a whole operation word.
    if (call.rfind("create ", 0) == 0 || call.rfind("write ", 0) == 0 ||
        call.rfind("remove ", 0) == 0 || call.rfind("rename ", 0) == 0 ||
        call.rfind("clearReadOnly ", 0) == 0) {
      changes.push_back(call);
    }
  }
  return changes;
}

Result<std::unique_ptr<ReadableFile>> FaultyFileSystem::openForReading(const std::string& path) {
  if (auto failure = record(FileOperation::open, path)) return *failure;
  auto file = inner_.openForReading(path);
  if (!file) return file.error();
  // Counted only after the inner open succeeded, since a failed one yields no wrapper to count the
  // closing.
  noteOpened();
  return std::unique_ptr<ReadableFile>(std::make_unique<FaultyReadableFile>(*this, std::move(*file)));
}

Result<std::unique_ptr<WritableFile>> FaultyFileSystem::createNew(const std::string& path) {
  if (auto failure = record(FileOperation::create, path)) return *failure;
  auto file = inner_.createNew(path);
  if (!file) return file.error();
  noteOpened();
  return std::unique_ptr<WritableFile>(
      std::make_unique<FaultyWritableFile>(*this, std::move(*file), path));
}

Result<FileInfo> FaultyFileSystem::stat(const std::string& path) {
  if (auto failure = record(FileOperation::stat, path)) return *failure;
  return inner_.stat(path);
}

Result<void> FaultyFileSystem::remove(const std::string& path) {
  if (auto failure = record(FileOperation::remove, path)) return *failure;
  return inner_.remove(path);
}

Result<void> FaultyFileSystem::rename(const std::string& from, const std::string& to) {
  if (auto failure = record(FileOperation::rename, from, to)) return *failure;
  return inner_.rename(from, to);
}

Result<void> FaultyFileSystem::moveNoReplace(const std::string& from, const std::string& to) {
  // Recorded as a rename, so both kinds of move share plans and occurrence numbers under the
  // source's name.
  if (auto failure = record(FileOperation::rename, from, to)) return *failure;
  return inner_.moveNoReplace(from, to);
}

Result<void> FaultyFileSystem::clearReadOnly(const std::string& path) {
  if (auto failure = record(FileOperation::clearReadOnly, path)) return *failure;
  return inner_.clearReadOnly(path);
}

Result<std::unique_ptr<FolderLock>> FaultyFileSystem::lockFolder(const std::string& folder) {
  if (auto failure = record(FileOperation::lock, folder)) return *failure;
  return inner_.lockFolder(folder);
}

void FaultyFileSystem::beforeIdentityOf(std::string_view name, std::function<void()> action) {
  identityActions_.emplace_back(std::string(name), std::move(action));
}

std::optional<FileIdentity> FaultyFileSystem::identityOf(const std::string& path) {
  // Unlike the actions in record(), these run without the lock and at every matching call, not
  // just once.
  for (const auto& [name, action] : identityActions_) {
    if (name == fileName(path)) action();
  }
  return inner_.identityOf(path);
}

}  // namespace quillmere::testing
