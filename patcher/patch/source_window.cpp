#include "patcher/patch/source_window.h"

#include <algorithm>
#include <cstring>

namespace quillmere {

// As many bytes as the file has from `offset`, up to out.size().
Result<size_t> SourceWindow::readFully(uint64_t offset, std::span<uint8_t> out) {
  size_t done = 0;
  while (done < out.size()) {
    auto n = file_.readAt(offset + done, out.subspan(done));
    if (!n) return n.error();
    if (*n == 0) break;
    done += *n;
  }
  return done;
}

// The block, read into its slot if it is not held.
Result<const SourceWindow::Block*> SourceWindow::blockAt(uint64_t index) {
  Block& slot = blocks_[static_cast<size_t>(index % blockCount)];
  if (slot.index == index) return &slot;
  if (!slot.bytes) slot.bytes = std::make_unique_for_overwrite<uint8_t[]>(blockSize);
  slot.index = UINT64_MAX;  // until it has been read
  auto n = readFully(index * blockSize, std::span(slot.bytes.get(), blockSize));
  if (!n) return n.error();
  slot.index = index;
  slot.filled = *n;
  return &slot;
}

Result<void> SourceWindow::read(uint64_t offset, std::span<uint8_t> out) {
  if (out.size() >= blockSize) {
    auto n = readFully(offset, out);
    if (!n) return n.error();
    if (*n < out.size()) return errEOF();
    return success();
  }
  while (!out.empty()) {
    if (offset > UINT64_MAX - blockSize) return errEOF();
    auto block = blockAt(offset / blockSize);
    if (!block) return block.error();
    const size_t within = static_cast<size_t>(offset % blockSize);
    if (within >= (*block)->filled) return errEOF();
    const size_t n = std::min(out.size(), (*block)->filled - within);
    std::memcpy(out.data(), (*block)->bytes.get() + within, n);
    out = out.subspan(n);
    offset += n;
  }
  return success();
}

}  // namespace quillmere
