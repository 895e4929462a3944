/*
 * Chooses a decoder by the section's first byte and forwards reads to it. The LZMA2 side keeps the
 * first failure it meets, in setup or in decoding, and returns it from every later read without
 * calling liblzma again; the clean end is kept the same way, as errEOF().
 */
#include "patcher/patch/format2/section_decoder.h"

#include <lzma.h>

#include <algorithm>

namespace quillmere::format2 {

SectionCoder sectionCoder(std::span<const uint8_t> section) {
  return !section.empty() && section[0] == lzma2SectionMarker ? SectionCoder::lzma2 : SectionCoder::zlib;
}

// An LZMA2 stream decoded by liblzma's raw decoder, all of it in memory.
struct SectionDecoder::Lzma2 {
  explicit Lzma2(std::span<const uint8_t> section);
  ~Lzma2() { lzma_end(&stream); }
  Result<size_t> read(std::span<uint8_t> out);

  lzma_stream stream = LZMA_STREAM_INIT;
  std::optional<Error> failure;  // reported once the bytes before it are taken
  bool ended = false;
};

SectionDecoder::Lzma2::Lzma2(std::span<const uint8_t> section) {
  // The size is tested first, so section[1] is read only when it exists.
  if (section.size() < lzma2SectionHeaderSize || section[1] > lzma2LargestDictionaryByte) {
    failure = section.size() < lzma2SectionHeaderSize ? errUnexpectedEOF() : Error("lzma2: invalid header");
    return;
  }
  lzma_options_lzma options{};
  // Raw LZMA2 data carry no dictionary size, so it comes from the header byte: 13 gives 3 << 17,
  // or 384 KiB.
  options.dict_size = static_cast<uint32_t>(lzma2DictionarySize(section[1]));
  const lzma_filter filters[] = {{LZMA_FILTER_LZMA2, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
  const lzma_ret code = lzma_raw_decoder(&stream, filters);
  if (code != LZMA_OK) {
    failure = code == LZMA_MEM_ERROR ? Error("lzma2: out of memory") : Error("lzma2: invalid header");
    return;
  }
  // liblzma reads the section in place, so its memory must outlive the decoder.
  stream.next_in = section.data() + lzma2SectionHeaderSize;
  stream.avail_in = section.size() - lzma2SectionHeaderSize;
}

Result<size_t> SectionDecoder::Lzma2::read(std::span<uint8_t> out) {
  if (failure) return *failure;
  if (out.empty()) return size_t{0};
  stream.next_out = out.data();
  stream.avail_out = out.size();
  for (;;) {
    const size_t inputBefore = stream.avail_in;
    const lzma_ret code = lzma_code(&stream, LZMA_RUN);
    const size_t produced = out.size() - stream.avail_out;
    // Input was taken but gave no output yet, as a chunk's header may do: that is progress, not a
    // cut, so decode on.
    if (code == LZMA_OK && produced == 0 && stream.avail_in > 0 && stream.avail_in < inputBefore) continue;
    if (code == LZMA_STREAM_END) {
      failure = errEOF();
      ended = true;
    } else if (code == LZMA_OK && produced == 0) {
      // Room for output and every byte taken, or nothing taken: the data stop short.
      failure = errUnexpectedEOF();
    } else if (code == LZMA_MEM_ERROR) {
      failure = Error("lzma2: out of memory");
    } else if (code != LZMA_OK) {
      failure = Error("lzma2: corrupt data");
    }
    // Output and a failure can arrive together: if the last 100 bytes come with the end marker,
    // this call returns 100 and the next errEOF(). With nothing produced, a branch above has set
    // failure.
    if (produced > 0) return produced;
    return *failure;
  }
}

SectionDecoder::SectionDecoder(std::span<const uint8_t> section) : coder_(sectionCoder(section)) {
  if (coder_ == SectionCoder::lzma2) {
    lzma2_ = std::make_unique<Lzma2>(section);
  } else {
    inflater_ = std::make_unique<InflateReader>(section);
  }
}

// Defined here, where Lzma2 is a complete type, as its unique_ptr needs to delete it.
SectionDecoder::~SectionDecoder() = default;

Result<size_t> SectionDecoder::read(std::span<uint8_t> out) {
  return lzma2_ ? lzma2_->read(out) : inflater_->read(out);
}

uint64_t SectionDecoder::bytesAfterEnd() const {
  if (lzma2_) return lzma2_->ended ? lzma2_->stream.avail_in : 0;
  return inflater_->bytesAfterEnd();
}

}  // namespace quillmere::format2
