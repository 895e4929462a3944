#include "tools/qlpatch/section_encoder.h"

#include <lzma.h>

#include <array>
#include <cstdlib>
#include <new>

#include "patcher/patch/section_decoder.h"

namespace quillmere {

Lzma2Tuning lzma2TuningFor(Stream2 stream) {
  // Measured on the translation-like and rebuilt library pairs (the bytes of each
  // stream, best of lc 0-4, pb 0 or 2, nice length 64, 128 or 273).
  static constexpr std::array<Lzma2Tuning, streamCount2> tunings = {{
      {0, 0, 0, 273},  // kinds: one byte per operation, no position pattern
      {1, 0, 0, 64},   // copy lengths
      {1, 0, 0, 273},  // steps
      {0, 0, 0, 128},  // literal lengths
      {4, 0, 0, 273},  // differences: mostly zero, the rest repeat
      {3, 0, 0, 128},  // literal bytes: text and code
  }};
  return tunings[stream];
}

std::vector<uint8_t> compressLzma2Section(std::span<const uint8_t> data, const Lzma2Tuning& tuning) {
  uint8_t dictionaryByte = 0;
  while (dictionaryByte < lzma2LargestDictionaryByte && lzma2DictionarySize(dictionaryByte) < data.size()) {
    ++dictionaryByte;
  }
  lzma_options_lzma options{};
  if (lzma_lzma_preset(&options, 9 | LZMA_PRESET_EXTREME)) std::abort();
  options.dict_size = static_cast<uint32_t>(lzma2DictionarySize(dictionaryByte));
  options.lc = tuning.literalContextBits;
  options.lp = tuning.literalPositionBits;
  options.pb = tuning.positionBits;
  options.nice_len = tuning.niceLength;
  const lzma_filter filters[] = {{LZMA_FILTER_LZMA2, &options}, {LZMA_VLI_UNKNOWN, nullptr}};

  lzma_stream stream = LZMA_STREAM_INIT;
  const lzma_ret started = lzma_raw_encoder(&stream, filters);
  if (started == LZMA_MEM_ERROR) throw std::bad_alloc();
  if (started != LZMA_OK) std::abort();  // the settings above are always valid
  std::vector<uint8_t> out{lzma2SectionMarker, dictionaryByte};
  out.resize(lzma2SectionHeaderSize + data.size() / 2 + 4096);
  stream.next_in = data.data();
  stream.avail_in = data.size();
  size_t written = lzma2SectionHeaderSize;
  for (;;) {
    if (written == out.size()) out.resize(out.size() * 2);
    stream.next_out = out.data() + written;
    stream.avail_out = out.size() - written;
    const lzma_ret code = lzma_code(&stream, LZMA_FINISH);
    written = out.size() - stream.avail_out;
    if (code == LZMA_STREAM_END) break;
    if (code == LZMA_MEM_ERROR) {
      lzma_end(&stream);
      throw std::bad_alloc();
    }
    if (code != LZMA_OK) std::abort();
  }
  lzma_end(&stream);
  out.resize(written);
  return out;
}

}  // namespace quillmere
