// The source file as the engine reads it: short pieces through a small cache of blocks
// of its own, so that a patch of a million short copies costs a few thousand reads of
// the file, not a read each (each read is a system call, and a slow one under some
// systems); long pieces straight from the file.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "patcher/platform/file_system.h"

namespace quillmere {

class SourceWindow {
 public:
  // blockCount blocks of blockSize bytes each, 4 MiB, allocated when first needed;
  // block n goes in slot n % blockCount. Small blocks, so that a short copy from far
  // away reads little: a translation scatters many short copies over its source, and
  // larger blocks read far more than those use (bench/TUNING.md,
  // "SourceWindow::blockSize"). A miss where the last read from the file ended reads
  // ahead, twice as many blocks as that read up to readAhead, so that copies going
  // through the file in order cost few reads (a read is dear under Wine) while two
  // neighbouring short copies far from the rest read little. A piece read straight
  // from the file counts as reading in order too, and takes the blocks held within it
  // from memory: a long copy after a short one reads no byte twice.
  static constexpr size_t blockSize = size_t{4} << 10;
  static constexpr size_t blockCount = 1024;
  static constexpr size_t readAhead = 64;

  explicit SourceWindow(ReadableFile& file) : file_(file) {}

  // Fills `out` with the source's bytes from `offset` on. Errors: the file's read
  // errors unchanged, and "EOF" when the file ends before `out` is full (what was
  // read by then is in `out`). A piece at least a block long goes straight from the
  // file into `out`, past the cache, except for the blocks the cache holds.
  Result<void> read(uint64_t offset, std::span<uint8_t> out);

 private:
  struct Block {
    uint64_t index = UINT64_MAX;  // the block's number in the file, or none
    size_t filled = 0;            // bytes read (fewer than blockSize only at the end)
    const uint8_t* bytes = nullptr;
  };
  Result<const Block*> blockAt(uint64_t index);
  bool holds(uint64_t index) const;
  Result<size_t> readFully(uint64_t offset, std::span<uint8_t> out);

  ReadableFile& file_;
  std::vector<Block> blocks_ = std::vector<Block>(blockCount);
  std::unique_ptr<uint8_t[]> memory_;  // the slots, one after the other
  uint64_t nextInOrder_ = UINT64_MAX;   // the block where the last read from the file ended
  size_t lastCount_ = 1;                // blocks that read took (readAhead for one straight into a piece)
};

}  // namespace quillmere
