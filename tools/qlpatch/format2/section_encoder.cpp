#include "tools/qlpatch/format2/section_encoder.h"

#include <lzma.h>

#include <array>
#include <cstdlib>
#include <new>

#include "patcher/patch/format2/section_decoder.h"

namespace quillmere::format2 {

std::span<const Lzma2Tuning> lzma2TuningsFor(Stream stream) {
  // Measured stream by stream on the translation-like pairs (64 and 512 MiB) and the
  // rebuilt library pair, over lc 0-4, lp/pb 0/0, 0/2, 1/1, 2/2 and nice lengths 64,
  // 128 and 273 (bytes: 64 MiB / 512 MiB / rebuilt library). A second setting is
  // tried where the pairs disagree and the stream is small; the differences, tens of
  // MiB on rebuilt code, get one.
  static constexpr Lzma2Tuning kinds[] = {
      {0, 0, 0, 273},  // 2,229 / 4,625 / 25,402 (the values 0-3 leave lc no context)
      {0, 0, 0, 128},  // 2,208 / 4,585 / 25,970
  };
  static constexpr Lzma2Tuning copyLengths[] = {
      {1, 0, 0, 64},  // 9,272 / 22,030 / 315,899
      {2, 0, 0, 64},  // 9,287 / 22,039 / 313,177
  };
  static constexpr Lzma2Tuning steps[] = {{1, 0, 0, 273}};           // 34,167 / 85,008 / 89,686
  static constexpr Lzma2Tuning literalLengths[] = {{0, 0, 0, 128}};  // 3,830 / 7,111 / 9,550
  // Mostly zero, in long runs: a short nice length costs the rebuilt library 13 %
  // (1,955,957 bytes at 273, 2,003,901 at 128, 2,204,230 at 64).
  // Carrying the zero runs as counts instead (LEB128 zero run and non-zero run
  // lengths, then the non-zero bytes, in LZMA2 at these settings) was measured with
  // bench/section_decode --zero-runs and dropped: LZMA2's decoding time follows the
  // information decoded, not the bytes handed out, so the section grows and decodes
  // hardly faster, if at all. With plain adds, the rebuilt library pair's 2,015,539
  // bytes decode in 0.109 s natively; zero runs of 2 or more as counts take 2,100,409
  // (+4.2 %) and 0.119 s before expanding them; of 8 or more, +12.4 %. With references
  // predicted, 661,761 bytes in about 0.045 s; as counts +20,010 (+3.0 %) and about
  // 0.038 s before expanding. The adjacent PE releases: +0.9 % to +2.3 %, no faster.
  static constexpr Lzma2Tuning differences[] = {{4, 0, 0, 273}};
  static constexpr Lzma2Tuning literals[] = {
      {1, 1, 1, 64},  // 38,500 / 71,709 / 249,724: rebuilt code's 2-byte patterns
      {3, 0, 0, 64},  // 38,315 / 71,269 / 268,072: text
  };
  switch (stream) {
    case kindsStream: return kinds;
    case copyLengthsStream: return copyLengths;
    case stepsStream: return steps;
    case literalLengthsStream: return literalLengths;
    case differencesStream: return differences;
    case literalsStream:
    case streamCount: break;
  }
  return literals;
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

}  // namespace quillmere::format2
