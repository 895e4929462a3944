/*
 * Builds whole-file reads and writes and the same-file test on the virtual operations, so a
 * FileSystem that overrides those also steers these. Both writers create a file, then write, sync
 * and close it in that order, stopping at the first failure.
 */
#include "patcher/platform/file_system.h"

namespace quillmere {

Result<Bytes> FileSystem::readWholeFile(const std::string& path, uint64_t limit) {
  auto file = openForReading(path);
  if (!file) return file.error();
  Bytes content;
  constexpr size_t chunk = size_t{64} * 1024;
  for (;;) {
    size_t used = content.size();
    // Checked before the subtraction below, which would wrap around if more than the limit had
    // been read.
    if (used > limit) return Error("read " + path + ": File too large");
    // One byte beyond the limit is enough to tell a file that is too large.
    const uint64_t room = limit - used;
    // With a limit of 99 and nothing read yet, room is 99 and 100 bytes are requested. The + 1
    // applies only when room is below the chunk size, so it cannot overflow.
    content.resize(used + (room >= chunk ? chunk : static_cast<size_t>(room) + 1));
    auto n = (*file)->readAt(used, std::span<uint8_t>(content).subspan(used));
    if (!n) return n.error();
    content.resize(used + *n);
    // Only a read of zero bytes ends the file; a short read continues from the new size.
    if (*n == 0) return content;
  }
}

bool FileSystem::isSameFile(const std::string& first, const std::string& second) {
  const std::optional<FileIdentity> a = identityOf(first);
  // Two missing files give two empty optionals, which compare equal, so `a` must hold a value
  // first.
  return a && a == identityOf(second);
}

Result<std::unique_ptr<WritableFile>> FileSystem::createInPlaceOf(const std::string& path) {
  if (auto removed = remove(path); !removed && !removed.error().isKind(ErrorKind::notFound)) {
    return removed.error();
  }
  return createNew(path);
}

namespace {

Result<void> writeSyncClose(WritableFile& file, std::span<const uint8_t> data) {
  if (auto written = file.write(data); !written) return written.error();
  if (auto synced = file.sync(); !synced) return synced.error();
  return file.close();
}

}  // namespace

Result<void> FileSystem::writeWholeFile(const std::string& path,
                                        std::span<const uint8_t> data) {
  auto file = createInPlaceOf(path);
  if (!file) return file.error();
  return writeSyncClose(**file, data);
}

Result<void> FileSystem::writeNewFile(const std::string& path, std::span<const uint8_t> data) {
  auto file = createNew(path);
  if (!file) return file.error();
  auto written = writeSyncClose(**file, data);
  if (!written) {
    file->reset();  // closed before it is deleted, as Windows needs
    (void)remove(path);
  }
  return written;
}

}  // namespace quillmere
