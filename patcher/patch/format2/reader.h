// The one decoder of a version-2 body (FORMAT.md, "The version-2 body"), shared by
// the engine and by the translators' tool, so that both agree on what a sound body is.
//
// A version-2 body is six compressed streams (zlib or LZMA2, each on its own), each
// holding one kind of field: the
// operations' kinds, the copies' lengths, the copies' steps, the literals' lengths, the
// differences and the literal bytes. An operation copies bytes from the source,
// copies them while adding a difference to each, or takes literal bytes; a copy's
// source position is a step from where the previous copy ended.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "patcher/patch/format2/section_decoder.h"
#include "patcher/platform/result.h"

namespace quillmere::format2 {

// The kinds of operation, one byte each in the kinds stream.
enum class Kind : uint8_t {
  copy = 0,     // `length` source bytes from `sourceOffset`
  add = 1,      // the same, each plus (mod 256) the next byte of the differences
  literal = 2,  // the next `length` bytes of the literal bytes
  end = 3,      // no more operations: the output is then verified
  // An add whose x86-64 displacements are predicted (reference_prediction.h): each
  // difference goes to the predicted byte instead of the source's.
  predictedAdd = 4,
};

struct Operation {
  Kind kind = Kind::end;
  uint64_t length = 0;
  uint64_t sourceOffset = 0;  // copy and add only
};

// The body's streams, in their order.
enum Stream : size_t {
  kindsStream,
  copyLengthsStream,
  stepsStream,
  literalLengthsStream,
  differencesStream,
  literalsStream,
  streamCount,
};

// Bytes the section lengths take before the sections.
inline constexpr size_t bodyPrefixSize = 8 * streamCount;

// The streams' names, as the tool's messages and `info` show them ("flujo de saltos").
inline constexpr std::array<const char*, streamCount> streamNames = {
    "tipos", "longitudes de copia", "saltos", "longitudes de literal", "diferencias", "bytes literales"};

// Whether `body` is laid out as a version-2 body, as far as that shows without
// decompressing: six section lengths that add up to exactly the rest of the body, and
// each section opening as one of the coders does (an LZMA2 marker and a dictionary
// byte it allows, or a zlib header: deflate with a window up to 32 KiB, no preset
// dictionary, its check bits right). Fails with errPatchDamaged() and what is wrong
// ("este parche está dañado: las longitudes de las secciones no cuadran con el
// cuerpo"). What the installer checks of each container at start, before it looks at
// the game.
Result<void> checkSectionDirectory(std::span<const uint8_t> body);

// Reads the operations of a version-2 body. Every fault of the body, wherever it lies
// (section lengths that do not add up to the body, a stream that does not
// decompress, is cut short or has bytes left over, a number that does not fit, an
// undefined kind, a length of zero, a copy that reaches outside the source), is
// errPatchDamaged() itself; nothing else is returned. Memory: six decompressors and
// their small buffers, whatever the files' sizes (an LZMA2 section's dictionary is at
// most 512 KiB, and only as much of it as the stream fills is touched).
class Reader {
 public:
  // Fails with errPatchDamaged() when the section lengths do not add up to `body`.
  // Copies must lie within [0, sourceSize).
  static Result<std::unique_ptr<Reader>> open(std::span<const uint8_t> body, uint64_t sourceSize);

  // The next operation, its source range already checked against the source's size.
  // After an add or a literal, its bytes are taken with differences() or literals()
  // before the next call.
  Result<Operation> next();

  // Up to `limit` bytes (at least one, when `limit` is not zero) of the differences
  // or of the literal bytes.
  Result<std::span<const uint8_t>> differences(uint64_t limit);
  Result<std::span<const uint8_t>> literals(uint64_t limit);

  // After the end operation: succeeds only when every stream has ended, no byte left
  // in any of them.
  Result<void> finish();

  // What was wrong, once a call has returned errPatchDamaged(): the stream and the
  // decompressor's error, or the operand ("flujo de saltos: una copia más allá del final
  // del origen", ...), for the tool's messages. The engine reports errPatchDamaged()
  // alone.
  const std::string& fault() const { return fault_; }

  // The decompressed bytes of a stream handed out so far.
  uint64_t position(Stream stream) const { return streams_[stream]->position; }

  // The coder of a stream's section.
  SectionCoder coder(Stream stream) const { return streams_[stream]->decoder.coder(); }

  // A decompressed stream read through a buffer.
  struct BufferedStream {
    BufferedStream(std::span<const uint8_t> compressed, Stream which) : decoder(compressed), stream(which) {}
    Result<std::span<const uint8_t>> take(uint64_t limit, std::string& fault);
    Result<void> expectEnd(std::string& fault);
    SectionDecoder decoder;
    Stream stream;
    std::array<uint8_t, 16384> buffer{};
    size_t begin = 0;
    size_t end = 0;
    uint64_t position = 0;
  };

 private:
  explicit Reader(uint64_t sourceSize) : sourceSize_(sourceSize) {}
  Result<uint64_t> number(Stream stream);
  Error damaged(std::string fault);

  std::array<std::unique_ptr<BufferedStream>, streamCount> streams_;
  uint64_t sourceSize_;
  uint64_t cursor_ = 0;  // where the previous copy ended in the source
  std::string fault_;
};

}  // namespace quillmere::format2
