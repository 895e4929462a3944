// The output of the interpreters: what they write goes to the file and into the running
// digest through one buffer, and may never grow past the size the header promises.
#pragma once

#include <algorithm>
#include <cstring>
#include <span>
#include <vector>

#include "patcher/patch/progress.h"
#include "patcher/patch/source_window.h"
#include "patcher/platform/file_system.h"
#include "patcher/platform/sha256.h"

namespace quillmere {

// "el juego parcheado no ha superado la comprobación final": the output's digest or size
// is not the header's, or it would grow past that size.
inline const Error& errVerificationFailed() {
  static const Error error("el juego parcheado no ha superado la comprobación final");
  return error;
}

// The output: a 1 MiB buffer whose flushed chunks go to the file and then into the
// running digest, so the output is never read back. It takes at most `expectedSize`
// bytes in all: asking for room beyond that fails verification at once.
class HashingSink {
 public:
  static constexpr size_t bufferSize = size_t{1} << 20;
  HashingSink(WritableFile& file, const ProgressCallback& progress, uint64_t expectedSize)
      : file_(file), progress_(progress), expectedSize_(expectedSize), buffer_(bufferSize),
        left_(expectedSize) {}

  // Free room in the buffer, flushing it first when full; fill it, then commit().
  Result<std::span<uint8_t>> room() {
    if (left_ == 0) return errVerificationFailed();
    if (used_ == buffer_.size()) {
      if (auto flushed = flush(); !flushed) return flushed.error();
    }
    auto free = std::span<uint8_t>(buffer_).subspan(used_);
    return free.first(static_cast<size_t>(std::min<uint64_t>(free.size(), left_)));
  }
  void commit(size_t n) {
    used_ += n;
    left_ -= n;
  }

  Result<void> write(std::span<const uint8_t> data) {
    while (!data.empty()) {
      auto space = room();
      if (!space) return space.error();
      const size_t n = std::min(space->size(), data.size());
      std::memcpy(space->data(), data.data(), n);
      commit(n);
      data = data.subspan(n);
    }
    return success();
  }

  Result<void> flush() {
    if (used_ == 0) return success();
    std::span<const uint8_t> chunk(buffer_.data(), used_);
    if (auto written = file_.write(chunk); !written) return written.error();
    hash_.update(chunk);
    flushed_ += used_;
    used_ = 0;
    if (progress_) progress_(std::min(flushed_, expectedSize_), expectedSize_);
    return success();
  }

  Digest digest() { return hash_.finish(); }

 private:
  WritableFile& file_;
  const ProgressCallback& progress_;
  uint64_t expectedSize_;
  std::vector<uint8_t> buffer_;
  size_t used_ = 0;
  uint64_t flushed_ = 0;
  uint64_t left_;
  Sha256 hash_;
};

// Source bytes from `offset` read straight into the sink's room; `alter` may change
// each stretch read before it is committed.
template <typename Alter>
Result<void> fromSource(SourceWindow& source, uint64_t offset, uint64_t length, HashingSink& sink,
                        Alter&& alter) {
  while (length > 0) {
    auto space = sink.room();
    if (!space) return space.error();
    auto wanted = space->first(static_cast<size_t>(std::min<uint64_t>(space->size(), length)));
    if (auto read = source.read(offset, wanted); !read) return read.error();
    if (auto altered = alter(wanted); !altered) return altered.error();
    sink.commit(wanted.size());
    offset += wanted.size();
    length -= wanted.size();
  }
  return success();
}

inline Result<void> copyFromSource(SourceWindow& source, uint64_t offset, uint64_t length,
                            HashingSink& sink) {
  return fromSource(source, offset, length, sink, [](std::span<uint8_t>) { return success(); });
}

// `length` bytes from a body's stream into the sink: `take(limit)` hands out up to
// `limit` of them, at least one, as a reader's literal bytes do.
template <typename Take>
Result<void> copyFromStream(uint64_t length, HashingSink& sink, Take&& take) {
  while (length > 0) {
    auto bytes = take(length);
    if (!bytes) return bytes.error();
    if (auto written = sink.write(*bytes); !written) return written.error();
    length -= bytes->size();
  }
  return success();
}

// A total that cannot match toSize must never wrap round to look as if it did.
inline uint64_t addSaturating(uint64_t total, uint64_t length) {
  return length > UINT64_MAX - total ? UINT64_MAX : total + length;
}

}  // namespace quillmere
