/*
 * Computes a file's SHA-256 by feeding each chunk read into a running digest; opening by path is
 * only a step before the loop that callers with an open file enter directly.
 */
#include "patcher/patch/hash_file.h"

#include <vector>

namespace quillmere {

Result<Digest> hashFile(FileSystem& fileSystem, const std::string& path,
                        const ProgressCallback& progress) {
  auto file = fileSystem.openForReading(path);
  if (!file) return file.error();
  return hashOpenFile(**file, progress);
}

Result<Digest> hashOpenFile(ReadableFile& file, const ProgressCallback& progress) {
  uint64_t total = 0;
  if (progress) {
    auto size = file.size();
    if (size) total = *size;
    if (total > 0) progress(0, total);
  }
  std::vector<uint8_t> buffer(1 << 20);
  Sha256 hash;
  uint64_t offset = 0;
  for (;;) {
    auto n = file.readAt(offset, buffer);
    if (!n) return n.error();
    // A read of zero bytes marks the end, not the size asked for above.
    if (*n == 0) return hash.finish();
    hash.update(std::span<const uint8_t>(buffer).first(*n));
    offset += *n;
    if (progress && total > 0) progress(offset, total);
  }
}

}  // namespace quillmere
