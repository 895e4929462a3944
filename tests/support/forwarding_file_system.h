// A file system that passes every call to another: the base of the test doubles that
// change one or two operations and leave the rest to the real one.
#pragma once

#include "patcher/platform/file_system.h"

namespace quillmere::testing {

class ForwardingFileSystem : public FileSystem {
 public:
  explicit ForwardingFileSystem(FileSystem& inner = realFileSystem()) : inner_(inner) {}

  Result<std::unique_ptr<ReadableFile>> openForReading(const std::string& path) override {
    return inner_.openForReading(path);
  }
  Result<std::unique_ptr<WritableFile>> createNew(const std::string& path) override {
    return inner_.createNew(path);
  }
  Result<FileInfo> stat(const std::string& path) override { return inner_.stat(path); }
  Result<void> remove(const std::string& path) override { return inner_.remove(path); }
  Result<void> rename(const std::string& from, const std::string& to) override { return inner_.rename(from, to); }
  Result<void> moveNoReplace(const std::string& from, const std::string& to) override {
    return inner_.moveNoReplace(from, to);
  }
  Result<void> clearReadOnly(const std::string& path) override { return inner_.clearReadOnly(path); }
  Result<std::unique_ptr<FolderLock>> lockFolder(const std::string& folder) override {
    return inner_.lockFolder(folder);
  }
  std::optional<FileIdentity> identityOf(const std::string& path) override { return inner_.identityOf(path); }

 protected:
  FileSystem& inner_;
};

}  // namespace quillmere::testing
