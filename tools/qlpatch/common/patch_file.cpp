#include "tools/qlpatch/common/patch_file.h"

#include <algorithm>

#include "patcher/patch/container.h"

namespace quillmere {
namespace {

// Exactly `length` bytes at `offset`, or errPatchDamaged() when the file ends first.
Result<Bytes> readRange(ReadableFile& file, uint64_t offset, uint64_t length) {
  Bytes bytes(static_cast<size_t>(length));
  for (size_t done = 0; done < bytes.size();) {
    auto n = file.readAt(offset + done, std::span<uint8_t>(bytes).subspan(done));
    if (!n) return n.error();
    if (*n == 0) return errPatchDamaged();
    done += *n;
  }
  return bytes;
}

Result<uint64_t> readBigEndian(ReadableFile& file, uint64_t offset, size_t width) {
  auto bytes = readRange(file, offset, width);
  if (!bytes) return bytes.error();
  uint64_t value = 0;
  for (const uint8_t b : *bytes) value = (value << 8) | b;
  return value;
}

// Where a bundle's last entry ends (with `withEarlier`, its last earlier translation),
// by its declared lengths, each checked against the file's size before the next is
// read.
Result<uint64_t> bundleExtent(ReadableFile& file, uint64_t fileSize, bool withEarlier) {
  auto count = readBigEndian(file, bundleMagic.size(), 4);
  if (!count) return count.error();
  uint64_t offset = bundleHeaderSize;
  for (uint64_t i = 0; i < *count; ++i) {
    auto labelSize = readBigEndian(file, offset, 2);
    if (!labelSize) return labelSize.error();
    offset += 2 + *labelSize;
    if (offset > fileSize) return errPatchDamaged();
    auto containerSize = readBigEndian(file, offset, 8);
    if (!containerSize) return containerSize.error();
    offset += 8;
    if (*containerSize > fileSize - offset) return errPatchDamaged();
    offset += *containerSize;
  }
  if (!withEarlier) return offset;
  auto earlierCount = readBigEndian(file, offset, 4);
  if (!earlierCount) return earlierCount.error();
  offset += 4;
  for (uint64_t i = 0; i < *earlierCount; ++i) {
    auto labelSize = readBigEndian(file, offset, 2);
    if (!labelSize) return labelSize.error();
    offset += 2 + *labelSize + 32 + 8 + 32;  // the label, the Spanish digest and size, the French digest
    if (offset > fileSize) return errPatchDamaged();
  }
  return offset;
}

}  // namespace

Result<Bytes> readPatchFile(FileSystem& files, const std::string& path) {
  auto opened = files.openForReading(path);
  if (!opened) return opened.error();
  ReadableFile& file = **opened;
  auto size = file.size();
  if (!size) return size.error();
  auto magic = readRange(file, 0, std::min<uint64_t>(*size, containerMagic.size()));
  if (!magic) return magic.error();
  // What there is of the first eight bytes is the start of a magic.
  const auto begins = [&](std::string_view known) {
    return std::equal(magic->begin(), magic->end(), known.begin(),
                      known.begin() + static_cast<ptrdiff_t>(magic->size()));
  };
  // (Version 2 containers are patches too; the message names the first magics, as it
  // always has.)
  if (!begins(containerMagic) && !begins(containerMagic2) && !begins(bundleMagic) && !begins(bundleWithEarlierMagic)) {
    return Error::withDetail(errPatchDamaged(), "no empieza por \"QLPATCH1\" ni por \"QLBUNDL1\"");
  }
  if (magic->size() < containerMagic.size()) return errPatchDamaged();  // a magic cut short
  uint64_t extent = *size;
  if (begins(bundleMagic) || begins(bundleWithEarlierMagic)) {
    auto end = bundleExtent(file, *size, begins(bundleWithEarlierMagic));
    if (!end) return end.error();
    if (*end != *size) return errPatchDamaged();  // bytes after the last entry
    extent = *end;
  }
  return readRange(file, 0, extent);
}

}  // namespace quillmere
