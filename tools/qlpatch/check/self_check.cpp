/*
 * Proves a patch by running apply() over a file system that compares writes instead of storing
 * them. checkPatch() parses the header and wraps the real file system, so the source is read from
 * disk while each written block meets the expected bytes at the same offset; a difference becomes
 * a write error. checkSource() applies nothing: it compares two header fields with the French
 * file's digest and size.
 */
#include "tools/qlpatch/check/self_check.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "patcher/patch/apply.h"
#include "patcher/patch/container.h"

namespace quillmere {
namespace {

// The output apply() writes, compared with the expected bytes instead of stored.
class ComparingFile final : public WritableFile {
 public:
  // Keeps a view, not a copy: the expected bytes must outlive this object.
  explicit ComparingFile(std::span<const uint8_t> expected) : expected_(expected) {}

  Result<void> write(std::span<const uint8_t> data) override {
    // The min() keeps the unsigned subtraction from wrapping. Output past the expected end is a
    // difference too: with 10 bytes expected, 8 written and a block of 5, two are comparable and,
    // if they match, the error names byte 10.
    const size_t available = expected_.size() - std::min(expected_.size(), written_);
    const size_t comparable = std::min(available, data.size());
    if (std::memcmp(data.data(), expected_.data() + written_, comparable) != 0 ||
        comparable < data.size()) {
      // Runs only after a failure, to find the position that memcmp() does not give.
      const auto mismatch =
          std::mismatch(data.begin(), data.begin() + static_cast<ptrdiff_t>(comparable),
                        expected_.begin() + static_cast<ptrdiff_t>(written_));
      const uint64_t at = written_ + static_cast<uint64_t>(mismatch.first - data.begin());
      return Error("el resultado difiere del archivo español en el byte " + std::to_string(at));
    }
    // Advances only after a whole block has matched, so `written_` never passes the expected size.
    written_ += data.size();
    return success();
  }
  Result<void> sync() override { return success(); }
  Result<void> close() override { return success(); }

 private:
  std::span<const uint8_t> expected_;
  uint64_t written_ = 0;
};

// Reads go to the real file system; the one output goes to a ComparingFile.
class CheckingFileSystem final : public FileSystem {
 public:
  CheckingFileSystem(FileSystem& real, std::span<const uint8_t> expected)
      : real_(real), expected_(expected) {}

  Result<std::unique_ptr<ReadableFile>> openForReading(const std::string& path) override {
    return real_.openForReading(path);
  }
  // The output lies in memory: there is never an old file under its name.
  Result<std::unique_ptr<WritableFile>> createNew(const std::string&) override {
    return std::unique_ptr<WritableFile>(std::make_unique<ComparingFile>(expected_));
  }
  Result<FileInfo> stat(const std::string& path) override { return real_.stat(path); }
  Result<void> remove(const std::string& path) override {
    // The kind says that the file is not there, which is true of the output, since createNew()
    // puts nothing on disk.
    return Error("remove " + path + ": nothing lies there while checking a patch", ErrorKind::notFound);
  }
  Result<void> rename(const std::string& from, const std::string& to) override {
    // Like the lock and attribute calls below, fails instead of reaching the real file system, so
    // a check leaves the disk as it was.
    return Error("rename " + from + " " + to + ": not available while checking a patch");
  }
  Result<void> moveNoReplace(const std::string& from, const std::string& to) override {
    return rename(from, to);
  }
  Result<void> clearReadOnly(const std::string& path) override {
    return Error("chmod " + path + ": not available while checking a patch");
  }
  Result<std::unique_ptr<FolderLock>> lockFolder(const std::string& folder) override {
    return Error("lock " + folder + ": not available while checking a patch");
  }
  std::optional<FileIdentity> identityOf(const std::string& path) override { return real_.identityOf(path); }

 private:
  FileSystem& real_;
  std::span<const uint8_t> expected_;
};

}  // namespace

Result<void> checkPatch(FileSystem& fileSystem, const std::string& sourcePath,
                        std::span<const uint8_t> container, std::span<const uint8_t> target) {
  auto header = parseHeader(container);
  if (!header) return header.error();
  CheckingFileSystem checking(fileSystem, target);
  // The output name is a mere label: createNew() ignores it.
  return apply(checking, sourcePath, "(memoria)", *header);
}

Result<void> checkSource(std::span<const uint8_t> container, const Digest& frenchDigest, uint64_t frenchSize) {
  auto header = parseHeader(container);
  if (!header) return header.error();
  // The digest goes first, so an error about the size means that the digest already matched.
  if (header->fromHash != frenchDigest) return Error("la cabecera no lleva el SHA-256 del archivo francés");
  if (header->fromSize != frenchSize) {
    return Error("la cabecera dice " + std::to_string(header->fromSize) + " bytes del archivo francés, que tiene " +
                 std::to_string(frenchSize));
  }
  return success();
}

}  // namespace quillmere
