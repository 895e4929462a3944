/*
 * Decodes operations from the decompressed stream through one buffer, of which [begin_, end_) is
 * not handed out yet. next() reads a code and its operands, while take() and skip() pass over the
 * literal bytes behind an insert, so they share one cursor. fill() overwrites the buffer and is
 * called only once it is used up, which ends the life of a span that take() returned.
 */
#include "patcher/patch/format1/reader.h"

#include <algorithm>

#include "patcher/patch/container.h"

namespace quillmere::format1 {

Result<Operation> Reader::next() {
  auto code = readByte();
  if (!code) return code.error();
  Operation operation;
  if (*code == opEnd) return operation;
  auto first = readOperand();
  if (!first) return first.error();
  if (*code == opCopy) {
    auto length = readOperand();
    if (!length) return length.error();
    operation.code = opCopy;
    operation.offset = *first;
    operation.length = *length;
  } else if (*code == opInsert) {
    operation.code = opInsert;
    operation.length = *first;
  } else {
    return errPatchDamaged();
  }
  return operation;
}

Result<std::span<const uint8_t>> Reader::take(uint64_t limit) {
  if (begin_ == end_) {
    if (auto filled = fill(); !filled) return filled.error();
  }
  const size_t n = static_cast<size_t>(std::min<uint64_t>(limit, end_ - begin_));
  std::span<const uint8_t> bytes(buffer_.data() + begin_, n);
  begin_ += n;
  position_ += n;
  return bytes;
}

Result<void> Reader::skip(uint64_t length) {
  while (length > 0) {
    auto bytes = take(length);
    if (!bytes) return bytes.error();
    length -= bytes->size();
  }
  return success();
}

// Counts the buffered rest first, then each refill; "EOF" is the normal way out, and position()
// does not advance.
Result<uint64_t> Reader::readToEnd() {
  uint64_t left = end_ - begin_;
  begin_ = end_;
  for (;;) {
    if (auto filled = fill(); !filled) {
      if (filled.error().is(errEOF())) return left;
      return filled.error();
    }
    left += end_;
    begin_ = end_;
  }
}

Result<uint8_t> Reader::readByte() {
  if (begin_ == end_) {
    if (auto filled = fill(); !filled) return filled.error();
  }
  ++position_;
  return buffer_[begin_++];
}

// "EOF" when nothing was left, "unexpected EOF" when the value was cut short.
Result<uint64_t> Reader::readOperand() {
  uint64_t value = 0;
  if (end_ - begin_ >= 8) {
    // The whole operand lies within the buffer: read it there, as the loop below would.
    for (size_t i = 0; i < 8; ++i) value = (value << 8) | buffer_[begin_ + i];
    begin_ += 8;
    position_ += 8;
    if (value >> 63 != 0) return errPatchDamaged();
    return value;
  }
  // Fewer than eight bytes are buffered: with three left, the fourth readByte() refills, so an
  // operand may straddle two buffers.
  for (int i = 0; i < 8; ++i) {
    auto byte = readByte();
    if (!byte) {
      if (i > 0 && byte.error().is(errEOF())) return errUnexpectedEOF();
      return byte.error();
    }
    value = (value << 8) | *byte;
  }
  if (value >> 63 != 0) return errPatchDamaged();
  return value;
}

Result<void> Reader::fill() {
  auto n = inflater_.read(buffer_);
  if (!n) return n.error();
  // Set only after a good read: on an error begin_ and end_ stay equal, and the next call asks the
  // decompressor again.
  begin_ = 0;
  end_ = *n;
  return success();
}

}  // namespace quillmere::format1
