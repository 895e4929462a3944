// The one decoder of a version-1 body, the zlib-compressed operation stream (FORMAT.md, "The
// operation stream (version 1)"), shared by the engine and by the translators' tool, so
// that both agree on what a sound stream is.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "patcher/patch/inflate_reader.h"
#include "patcher/platform/result.h"

namespace quillmere::format1 {

// The operation codes (operands unsigned 64-bit, big-endian):
enum OperationCode : uint8_t {
  opEnd = 0x00,     // no operands: verify and finish
  opCopy = 0x01,    // offset, length: append source bytes [offset, offset + length)
  opInsert = 0x02,  // length, then that many literal bytes
};

struct Operation {
  OperationCode code = opEnd;
  uint64_t offset = 0;  // opCopy only
  uint64_t length = 0;  // opCopy and opInsert
};

// Reads operations from a zlib-compressed body through a 4096-byte buffer.
class Reader {
 public:
  explicit Reader(std::span<const uint8_t> body) : inflater_(body) {}

  // The next operation with its operands. After an opInsert, its `length` literal
  // bytes come next and are taken with take() or skip() before the next call.
  // Errors: "EOF" when the stream ends before a code or an operand, "unexpected EOF"
  // for an operand cut short, the decompressor's errors, and errPatchDamaged() for an
  // undefined code (after its 8-byte operand has been read) or an operand of 2^63 or
  // more, which keeps offset + length within 64 bits for every copy.
  Result<Operation> next();

  // Up to `limit` literal bytes (at least one when `limit` is not zero); "EOF" when
  // the stream has ended.
  Result<std::span<const uint8_t>> take(uint64_t limit);

  // Passes over `length` literal bytes without keeping them.
  Result<void> skip(uint64_t length);

  // Reads the rest of the stream after what was handed out, to the end of the zlib
  // stream, so that its Adler-32 is checked, and returns how many decompressed bytes
  // were left. Errors: the decompressor's ("zlib: invalid checksum", "unexpected EOF",
  // ...). The installer never calls it, for nothing after opEnd matters to it; the
  // translators' tool does, to tell a damaged file.
  Result<uint64_t> readToEnd();

  // Compressed bytes after the end of the zlib stream, once readToEnd() has reached it.
  uint64_t compressedBytesAfterEnd() const { return inflater_.bytesAfterEnd(); }

  // Decompressed bytes handed out so far.
  uint64_t position() const { return position_; }

 private:
  Result<uint8_t> readByte();
  Result<uint64_t> readOperand();
  Result<void> fill();

  InflateReader inflater_;
  std::array<uint8_t, 4096> buffer_{};
  size_t begin_ = 0;
  size_t end_ = 0;
  uint64_t position_ = 0;
};

}  // namespace quillmere::format1
