// The coders of a version-2 body's sections (FORMAT.md, "The version-2 body"): our
// deflate encoder, or LZMA2 through liblzma behind the section's two-byte header.
// Each stream is written with whichever comes out smaller, so that adding LZMA2 never
// makes a body larger; the same bytes, tuning and liblzma release give the same
// section on every machine and core count.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "patcher/patch/format2/reader.h"
#include "tools/qlpatch/deflate/optimal_deflate.h"

namespace quillmere::format2 {

// liblzma's LZMA2 settings for one stream, on top of its preset 9 "extreme" (a binary
// tree match finder on 4-byte hashes, the normal mode).
struct Lzma2Tuning {
  uint32_t literalContextBits = 3;
  uint32_t literalPositionBits = 0;
  uint32_t positionBits = 2;
  uint32_t niceLength = 273;
};

// The settings a stream is tried with (one or two); the smallest section wins, the
// first on a tie.
std::span<const Lzma2Tuning> lzma2TuningsFor(Stream stream);

// `data` as an LZMA2 section: the marker, the dictionary byte (the smallest dictionary
// that holds all of `data`, at most the reader's limit), then the LZMA2 data.
std::vector<uint8_t> compressLzma2Section(std::span<const uint8_t> data, const Lzma2Tuning& tuning);

// Which coders a section may be written with.
enum class SectionCoders : uint8_t {
  smallest,     // deflate or LZMA2, whichever is smaller (deflate on a tie)
  deflateOnly,  // a zlib stream, as bodies were first written
};

}  // namespace quillmere::format2
