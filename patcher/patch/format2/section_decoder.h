// The decompressor of one section of a version-2 body (FORMAT.md, "The version-2
// body"): a zlib stream, or an LZMA2 stream behind a two-byte header, told apart by
// the section's first byte. Both read from memory and hand out the same errors as
// InflateReader (errEOF() at the clean end, errUnexpectedEOF() when cut short); an
// LZMA2 section's own faults read
//   "lzma2: invalid header"        an undefined header or a dictionary above the limit
//   "lzma2: corrupt data"          the LZMA2 data do not decode
//   "lzma2: out of memory"         its decoder could not be set up
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "patcher/patch/inflate_reader.h"
#include "patcher/platform/result.h"

namespace quillmere::format2 {

enum class SectionCoder : uint8_t { zlib, lzma2 };

// An LZMA2 section: this first byte (a zlib stream's first byte always holds 8 in its
// low four bits), then the dictionary byte, then the LZMA2 data to their end marker,
// which is the section's last byte.
inline constexpr uint8_t lzma2SectionMarker = 0x4C;
inline constexpr size_t lzma2SectionHeaderSize = 2;
// The largest dictionary byte a section may declare: 14 means 512 KiB, so six decoders
// at once hold at most 3 MiB, whatever the patch; a larger dictionary gains little
// (bench/TUNING.md, "format2::lzma2LargestDictionaryByte").
inline constexpr uint8_t lzma2LargestDictionaryByte = 14;

// The dictionary size a dictionary byte (0 to 40) stands for: (2 + b mod 2) << (b / 2 + 11).
constexpr uint64_t lzma2DictionarySize(uint8_t dictionaryByte) {
  return uint64_t{2u + (dictionaryByte & 1u)} << (dictionaryByte / 2 + 11);
}

// Which coder a section holds, by its first byte (an empty section is a zlib one, and
// damaged).
SectionCoder sectionCoder(std::span<const uint8_t> section);

class SectionDecoder {
 public:
  explicit SectionDecoder(std::span<const uint8_t> section);
  ~SectionDecoder();
  SectionDecoder(const SectionDecoder&) = delete;
  SectionDecoder& operator=(const SectionDecoder&) = delete;

  // At least one byte (when `out` is not empty), or an error; errEOF() at the clean
  // end. Every byte decoded before an error is handed out first.
  Result<size_t> read(std::span<uint8_t> out);

  // The section's bytes that follow the end of its stream, once read() has reached
  // that end; 0 before.
  uint64_t bytesAfterEnd() const;

  SectionCoder coder() const { return coder_; }

 private:
  struct Lzma2;
  SectionCoder coder_;
  std::unique_ptr<InflateReader> inflater_;
  std::unique_ptr<Lzma2> lzma2_;
};

}  // namespace quillmere::format2
