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

// The block, read into its slot if it is not held (with the blocks after it, when the
// one before it was the last read).
Result<const SourceWindow::Block*> SourceWindow::blockAt(uint64_t index) {
  const size_t first = static_cast<size_t>(index % blockCount);
  if (blocks_[first].index == index) return &blocks_[first];
  if (!memory_) memory_ = std::make_unique_for_overwrite<uint8_t[]>(blockCount * blockSize);
  const size_t count = index == lastRead_ + 1 ? std::min(readAhead, blockCount - first) : 1;
  for (size_t k = 0; k < count; ++k) blocks_[first + k].index = UINT64_MAX;  // until read
  uint8_t* const at = memory_.get() + first * blockSize;
  auto n = readFully(index * blockSize, std::span(at, count * blockSize));
  if (!n) return n.error();
  for (size_t k = 0; k < count; ++k) {
    Block& block = blocks_[first + k];
    block.bytes = at + k * blockSize;
    block.filled = std::min(blockSize, *n - std::min(*n, k * blockSize));
    if (k == 0 || block.filled > 0) block.index = index + k;
  }
  lastRead_ = index + count - 1;
  return &blocks_[first];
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
    std::memcpy(out.data(), (*block)->bytes + within, n);
    out = out.subspan(n);
    offset += n;
  }
  return success();
}

}  // namespace quillmere
