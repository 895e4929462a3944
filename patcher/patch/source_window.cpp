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

// The block, read into its slot if it is not held (with the blocks after it, when it
// is where reading in order goes on).
Result<const SourceWindow::Block*> SourceWindow::blockAt(uint64_t index) {
  const size_t first = static_cast<size_t>(index % blockCount);
  if (blocks_[first].index == index) return &blocks_[first];
  if (!memory_) memory_ = std::make_unique_for_overwrite<uint8_t[]>(blockCount * blockSize);
  // Reading in order reads ahead, twice as far as the last time up to readAhead
  // blocks, so that two neighbouring short copies far from the rest do not read far.
  const size_t count = index == nextInOrder_ ? std::min({2 * lastCount_, readAhead, blockCount - first}) : 1;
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
  nextInOrder_ = index + count;
  lastCount_ = count;
  return &blocks_[first];
}

bool SourceWindow::holds(uint64_t index) const { return blocks_[index % blockCount].index == index; }

Result<void> SourceWindow::read(uint64_t offset, std::span<uint8_t> out) {
  while (!out.empty()) {
    if (offset > UINT64_MAX - out.size() - blockSize) return errEOF();
    const uint64_t index = offset / blockSize;
    if (!holds(index) && out.size() >= blockSize) {
      // Straight from the file, up to the first block held (read ahead, say), whose
      // bytes are taken from memory rather than read twice.
      const uint64_t last = (offset + out.size() - 1) / blockSize;
      uint64_t next = index + 1;
      while (next <= last && !holds(next)) ++next;
      const size_t length = next > last ? out.size() : static_cast<size_t>(next * blockSize - offset);
      auto n = readFully(offset, out.first(length));
      if (!n) return n.error();
      nextInOrder_ = (offset + *n) / blockSize;
      lastCount_ = readAhead;
      if (*n < length) return errEOF();
      out = out.subspan(length);
      offset += length;
      continue;
    }
    auto block = blockAt(index);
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
