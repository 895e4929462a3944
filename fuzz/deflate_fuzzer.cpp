// The translators' compressor: whatever the bytes and settings, its stream must
// inflate, with zlib's own inflater (the installer's), to exactly those bytes.
// The first byte picks the block size (bits 0-3), the search depth (bits 4-5) and the
// number of passes (bits 6-7); the rest is the data.
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "tools/qlpatch/deflate/optimal_deflate.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  quillmere::OptimalDeflateTuning tuning;
  tuning.blockSize = size_t{16} << (data[0] & 15);
  tuning.searchDepth = 1 << (2 * ((data[0] >> 4) & 3));
  tuning.passes = 1 + (data[0] >> 6);
  const std::vector<uint8_t> stream = quillmere::compressOptimal({data + 1, size - 1}, tuning);

  std::vector<uint8_t> back(size);
  uLongf backSize = static_cast<uLongf>(back.size());
  if (uncompress(back.data(), &backSize, stream.data(), static_cast<uLong>(stream.size())) != Z_OK ||
      backSize != size - 1 || std::memcmp(back.data(), data + 1, size - 1) != 0) {
    std::abort();
  }
  return 0;
}
