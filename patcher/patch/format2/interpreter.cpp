#include "patcher/patch/format2/interpreter.h"

#include <array>
#include <bit>
#include <cstring>
#include <memory>

#include "patcher/patch/format2/reader.h"
#include "patcher/patch/format2/reference_prediction.h"

namespace quillmere::format2 {
namespace {

// Adds the next differences to `bytes` in place.
Result<void> addDifferences(Reader& reader, std::span<uint8_t> bytes) {
  for (size_t done = 0; done < bytes.size();) {
    auto taken = reader.differences(bytes.size() - done);
    if (!taken) return taken.error();
    // Plain pointers, so that the compiler knows the bytes written are not the
    // result's own and adds many at a time.
    const uint8_t* const differences = taken->data();
    const size_t n = taken->size();
    uint8_t* const at = bytes.data() + done;
    for (size_t i = 0; i < n; ++i) at[i] = static_cast<uint8_t>(at[i] + differences[i]);
    done += n;
  }
  return success();
}

uint32_t littleEndian32(const uint8_t* bytes) {
  return uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16 | uint32_t{bytes[3]} << 24;
}

// Eight marks of 0 or 1, the first in the lowest byte, as eight bits, the first
// lowest: the multiplication gathers every byte's bit into the top byte.
uint64_t packedMarks(const uint8_t* marks) {
  static_assert(std::endian::native == std::endian::little, "the first mark is the lowest byte");
  uint64_t eight = 0;
  std::memcpy(&eight, marks, 8);
  return (eight * 0x0102040810204080) >> 56;
}

// An add with references predicted, over the source from `offset` and the output
// from `outputAt`. It goes a piece at a time, each short enough to come from the
// source window's blocks: the piece's source bytes (and the three before it, which
// may open a reference at its start) are kept apart from the output, the references
// found in them by their source bytes alone; then every byte takes its difference,
// and, in order, each reference's predicted displacement takes the source's place
// under its differences, and what it became is learned before the next is
// predicted. A piece ends before a reference that would cross its end, and the next
// begins there (a reference lies within the add, so a piece is never cut to nothing).
Result<void> addPredicted(Reader& reader, SourceWindow& source, ReferencePredictor& predictor,
                          uint64_t offset, uint64_t length, uint64_t outputAt, HashingSink& sink) {
  constexpr size_t lookBehind = 3;
  constexpr size_t pieceSize = 2048;
  constexpr size_t markWord = 64;
  // Left uninitialised: every byte used is written first in its piece.
  std::array<uint8_t, lookBehind + pieceSize> sourceBytes;
  std::array<uint8_t, pieceSize> output;
  std::array<uint8_t, pieceSize> mayBegin;
  std::array<uint32_t, pieceSize / referenceSize> references;  // their places in the piece
  uint64_t done = 0;
  while (done < length) {
    size_t n = static_cast<size_t>(std::min<uint64_t>(pieceSize, length - done));
    const uint64_t at = offset + done;
    const size_t behind = static_cast<size_t>(std::min<uint64_t>(lookBehind, at));
    std::fill_n(sourceBytes.begin(), lookBehind - behind, uint8_t{0});  // before the source's start
    uint8_t* const bytes = sourceBytes.data() + lookBehind;
    if (auto read = source.read(at - behind, std::span<uint8_t>(bytes - behind, behind + n)); !read) {
      return read.error();
    }
    // Where a reference may begin, a byte each, computed for the whole piece at once
    // (the marks past its end cleared); the search then visits only the marked places,
    // 64 marks to a word of bits.
    const size_t marked = (n + markWord - 1) / markWord * markWord;
    for (size_t i = 0; i < n; ++i) {
      const auto place = static_cast<ptrdiff_t>(i);
      mayBegin[i] = mayOpenReference(bytes[place - 2], bytes[place - 1]) ? 1 : 0;
    }
    std::fill(mayBegin.begin() + static_cast<ptrdiff_t>(n), mayBegin.begin() + static_cast<ptrdiff_t>(marked),
              uint8_t{0});
    const uint64_t left = length - done;
    size_t limit = left < referenceSize ? 0 : static_cast<size_t>(std::min<uint64_t>(n, left - referenceSize + 1));
    size_t found = 0;
    size_t pastFound = 0;  // the first place not inside a reference found
    for (size_t word = 0; word < limit; word += markWord) {
      uint64_t bits = 0;
      for (size_t k = 0; k < markWord; k += 8) bits |= packedMarks(mayBegin.data() + word + k) << k;
      for (; bits != 0; bits &= bits - 1) {
        const size_t i = word + static_cast<size_t>(std::countr_zero(bits));
        if (i >= limit) break;
        const uint8_t* const place = bytes + i;
        if (i < pastFound || !opensReference(place[-3], place[-2], place[-1])) continue;
        if (i + referenceSize > n) {
          n = limit = i;  // the piece ends before this reference
          break;
        }
        references[found++] = static_cast<uint32_t>(i);
        pastFound = i + referenceSize;
      }
    }
    for (size_t k = 0; k < found; ++k) predictor.prefetch(at + references[k], littleEndian32(bytes + references[k]));
    // Straight into the output buffer when the piece fits in its free room.
    auto room = sink.room();
    if (!room) return room.error();
    const bool inPlace = room->size() >= n;
    uint8_t* const out = inPlace ? room->data() : output.data();
    // Every byte plus its difference. Pointers and count are taken out of the span
    // first: a byte stored could otherwise change them, as far as the compiler knows,
    // and it would add one byte at a time.
    for (size_t k = 0; k < n;) {
      auto taken = reader.differences(n - k);
      if (!taken) return taken.error();
      const uint8_t* const differences = taken->data();
      const size_t m = taken->size();
      const uint8_t* const from = bytes + k;
      uint8_t* const to = out + k;
      for (size_t j = 0; j < m; ++j) to[j] = static_cast<uint8_t>(from[j] + differences[j]);
      k += m;
    }
    // Then each reference's predicted displacement in place of the source's, under
    // the same differences: byte by byte, modulo 256, as they were added.
    for (size_t k = 0; k < found; ++k) {
      const size_t i = references[k];
      const uint32_t displacement = littleEndian32(bytes + i);
      const uint64_t outputAtReference = outputAt + done + i;
      const uint32_t predicted = predictor.predict(at + i, displacement, outputAtReference);
      // What it became is gathered as it is written: read back, four bytes just
      // written one by one would wait for them to reach the cache.
      uint32_t became = 0;
      for (size_t j = 0; j < referenceSize; ++j) {
        const auto byte = static_cast<uint8_t>(out[i + j] - bytes[i + j] + (predicted >> (8 * j)));
        out[i + j] = byte;
        became |= uint32_t{byte} << (8 * j);
      }
      predictor.learn(at + i, displacement, outputAtReference, became);
    }
    if (inPlace) {
      sink.commit(n);
    } else if (auto written = sink.write(std::span<const uint8_t>(out, n)); !written) {
      return written.error();
    }
    done += n;
  }
  return success();
}

// Source bytes from `offset`, each plus the next byte of the differences.
Result<void> addToSource(Reader& reader, SourceWindow& source, uint64_t offset, uint64_t length,
                         HashingSink& sink) {
  return fromSource(source, offset, length, sink,
                    [&](std::span<uint8_t> read) { return addDifferences(reader, read); });
}

}  // namespace

Result<void> runOperations(const PatchHeader& header, SourceWindow& source, HashingSink& sink, uint64_t& written) {
  auto opened = Reader::open(header.body, header.fromSize);
  if (!opened) return opened.error();
  Reader& reader = **opened;
  const uint64_t toSize = header.toSize;
  // Made with the first add that predicts: a body without one never touches its
  // tables.
  std::unique_ptr<ReferencePredictor> predictor;
  for (;;) {
    auto operation = reader.next();
    if (!operation) return operation.error();
    if (operation->kind == Kind::end) return reader.finish();
    if (operation->length > toSize - written) return errVerificationFailed();
    Result<void> done = success();
    switch (operation->kind) {
      case Kind::copy:
        done = copyFromSource(source, operation->sourceOffset, operation->length, sink);
        break;
      case Kind::add:
        done = addToSource(reader, source, operation->sourceOffset, operation->length, sink);
        break;
      case Kind::predictedAdd:
        if (!predictor) predictor = std::make_unique<ReferencePredictor>();
        done = addPredicted(reader, source, *predictor, operation->sourceOffset, operation->length, written, sink);
        break;
      default:
        done = copyFromStream(operation->length, sink, [&](uint64_t n) { return reader.literals(n); });
        break;
    }
    if (!done) return done.error();
    written += operation->length;
  }
}

}  // namespace quillmere::format2
