// A zlib stream (RFC 1950 around RFC 1951 deflate) written by a parser that chooses
// each literal and match by its cost in bits under the block's own Huffman codes,
// instead of zlib's greedy choice of the longest match. The operation stream of a
// patch is full of short repeated fields (zero high bytes, the code bytes, nearly
// equal offsets) where the longest match is rarely the cheapest, so this writes
// noticeably smaller bodies than zlib's level 9; any inflater reads them, the
// installer's included.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace quillmere {

struct OptimalDeflateTuning {
  // Input bytes per block that the parser plans on its own, with Huffman codes of its
  // own; neighbouring blocks whose one set of codes would cost fewer bits are then
  // written as one.
  size_t blockSize = 1 << 16;
  // How many earlier places are compared at each position, on the way down the tree
  // of earlier positions that begin with the same three bytes.
  int searchDepth = 64;
  // Passes of the parser per block: the first prices symbols by fixed estimates,
  // every further one by the codes the previous pass's choices would get.
  int passes = 3;
};

// `data` as one zlib stream. The same bytes and tuning give the same stream on
// every machine.
std::vector<uint8_t> compressOptimal(std::span<const uint8_t> data, const OptimalDeflateTuning& tuning = {});

// A zlib stream written piece by piece, for data too large to hold whole: each piece is
// planned as compressOptimal() plans a stream, its matches reaching back into the window
// of the bytes before it. Not the same bytes as compressOptimal() of the whole.
class OptimalDeflateStream {
 public:
  explicit OptimalDeflateStream(const OptimalDeflateTuning& tuning = {});
  ~OptimalDeflateStream();
  OptimalDeflateStream(const OptimalDeflateStream&) = delete;
  OptimalDeflateStream& operator=(const OptimalDeflateStream&) = delete;

  // Compresses data[from, end); data[0, from) are the last bytes of the pieces before,
  // as many as matches may reach back to (32 KiB), or all there were. `last` ends the
  // deflate data.
  void add(std::span<const uint8_t> data, size_t from, bool last);
  // The whole zlib stream, its checksum after the last piece.
  std::vector<uint8_t> finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
  OptimalDeflateTuning tuning_;
};

// About how many bits compressOptimal spends on data[from, end) when the bytes before
// it came first (the last window of them can be matched), without writing them.
uint64_t compressedBits(std::span<const uint8_t> data, size_t from, const OptimalDeflateTuning& tuning = {});

}  // namespace quillmere
