// The one decoder of a version-2 body (FORMAT.md, "The version-2 body"), shared by
// the engine and by the translators' tool, so that both agree on what a sound body is.
//
// A version-2 body is three zlib streams: the controls, the differences and the
// literal bytes. The controls say, operation by operation, how many bytes to copy
// from the source, how many to copy while adding a difference from the second
// stream to each, and how many to take from the third; a copy's source position is
// written relative to where the previous copy ended.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "patcher/patch/inflate_reader.h"
#include "patcher/platform/result.h"

namespace quillmere {

// The kinds of operation, as the two low bits of an operation's first number.
enum class Kind2 : uint8_t {
  copy = 0,     // `length` source bytes from `sourceOffset`
  add = 1,      // the same, each plus (mod 256) the next byte of the differences
  literal = 2,  // the next `length` bytes of the literal stream
  end = 3,      // no more operations: the output is then verified
};

struct Operation2 {
  Kind2 kind = Kind2::end;
  uint64_t length = 0;
  uint64_t sourceOffset = 0;  // copy and add only
};

// Bytes the body's three section lengths take before the sections.
inline constexpr size_t body2PrefixSize = 24;

// Reads the operations of a version-2 body. Every fault of the body, wherever it lies
// (section lengths that do not add up to the body, a stream that does not
// decompress, is cut short or has bytes left over, a number that does not fit, an
// undefined kind, a length of zero, a copy that reaches outside the source), is
// errPatchDamaged() itself; nothing else is returned. Memory: three decompressors and
// their small buffers, whatever the files' sizes.
class Patch2Reader {
 public:
  // Fails with errPatchDamaged() when the section lengths do not add up to `body`.
  // Copies must lie within [0, sourceSize).
  static Result<std::unique_ptr<Patch2Reader>> open(std::span<const uint8_t> body, uint64_t sourceSize);

  // The next operation, its source range already checked against the source's size.
  // After an add or a literal, its bytes are taken with differences() or literals()
  // before the next call.
  Result<Operation2> next();

  // Up to `limit` bytes (at least one, when `limit` is not zero) of the differences
  // or of the literal bytes.
  Result<std::span<const uint8_t>> differences(uint64_t limit);
  Result<std::span<const uint8_t>> literals(uint64_t limit);

  // After the end operation: succeeds only when all three streams have ended, no
  // byte left in any of them.
  Result<void> finish();

  // What was wrong, once a call has returned errPatchDamaged(): the stream and the
  // decompressor's error, or the operand ("a copy outside the source", ...), for the
  // tool's messages. The engine reports errPatchDamaged() alone.
  const std::string& fault() const { return fault_; }

  // The decompressed bytes of each stream handed out so far.
  uint64_t controlBytes() const { return control_.position; }
  uint64_t differenceBytes() const { return differences_.position; }
  uint64_t literalBytes() const { return literals_.position; }

  // A decompressed stream read through a buffer.
  struct Stream {
    Stream(std::span<const uint8_t> compressed, const char* streamName) : inflater(compressed), name(streamName) {}
    Result<std::span<const uint8_t>> take(uint64_t limit, std::string& fault);
    Result<void> expectEnd(std::string& fault);
    InflateReader inflater;
    const char* name;
    std::array<uint8_t, 16384> buffer{};
    size_t begin = 0;
    size_t end = 0;
    uint64_t position = 0;
  };

 private:
  Patch2Reader(std::span<const uint8_t> control, std::span<const uint8_t> differences,
               std::span<const uint8_t> literals, uint64_t sourceSize)
      : control_(control, "controls"), differences_(differences, "differences"), literals_(literals, "literals"),
        sourceSize_(sourceSize) {}
  Result<uint64_t> number();
  Error damaged(std::string fault);

  Stream control_;
  Stream differences_;
  Stream literals_;
  uint64_t sourceSize_;
  uint64_t cursor_ = 0;  // where the previous copy ended in the source
  std::string fault_;
};

}  // namespace quillmere
