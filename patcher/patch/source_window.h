// The source file as the engine reads it: through a small cache of blocks of its own,
// so that a patch of a million short copies costs a few hundred reads of the file,
// not a read each (each read is a system call, and a slow one under some systems).
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "patcher/platform/file_system.h"

namespace quillmere {

class SourceWindow {
 public:
  // At most blockCount blocks of blockSize bytes each are held: 4 MiB, allocated as
  // they are first needed.
  static constexpr size_t blockSize = size_t{256} << 10;
  static constexpr size_t blockCount = 16;

  explicit SourceWindow(ReadableFile& file) : file_(file) {}

  // Fills `out` with the source's bytes from `offset` on. Errors: the file's read
  // errors unchanged, and "EOF" when the file ends before `out` is full (what was
  // read by then is in `out`). A piece at least a block long goes straight from the
  // file into `out`, past the cache.
  Result<void> read(uint64_t offset, std::span<uint8_t> out);

 private:
  struct Block {
    uint64_t index = UINT64_MAX;  // the block's number in the file, or none
    size_t filled = 0;            // bytes read (fewer than blockSize only at the end)
    uint64_t lastUse = 0;
    std::unique_ptr<uint8_t[]> bytes;
  };
  Result<const Block*> blockAt(uint64_t index);
  Result<size_t> readFully(uint64_t offset, std::span<uint8_t> out);

  ReadableFile& file_;
  std::vector<Block> blocks_;
  uint64_t uses_ = 0;
};

}  // namespace quillmere
