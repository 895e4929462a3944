// Compressed patch sizes for variants of the differ's and the compressor's settings, on pairs
// given on the command line: the measurements behind the defaults in differ.h and
// format1/writer.h. Prints one line per variant and pair; asserts nothing.
//   make_tuning FRENCH SPANISH [FRENCH SPANISH ...]
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <zlib.h>

#include "patcher/platform/file_system.h"
#include "tools/qlpatch/format1/writer.h"
#include "tools/qlpatch/make/make_patch.h"

using namespace quillmere;

namespace {

// One experiment on the differ or the compressor. main applies change to a new PatchTuning each
// time, so settings it leaves alone keep their defaults. The name labels the result line and is
// what ONLY searches.
struct Variant {
  std::string name;
  std::function<void(PatchTuning&)> change;
};

// zlib's own level 9 with its longest search, for comparison with ours.
std::vector<uint8_t> zlibLevel9(const std::vector<uint8_t>& data) {
  // compressBound gives the output buffer its size up front, because the data is compressed in a
  // single deflate call; the buffer is cut to the real length afterwards.
  uLongf size = compressBound(static_cast<uLong>(data.size()));
  std::vector<uint8_t> out(size);
  z_stream stream{};
  // Level 9 with a 32 KiB window (15 bits) in the zlib wrapper, and the highest memory level. The
  // zeroed stream makes zlib use its own allocator.
  deflateInit2(&stream, 9, Z_DEFLATED, 15, 9, Z_DEFAULT_STRATEGY);
  // Has to follow deflateInit2, which sets up the state it changes. 258 is the longest match
  // deflate can express, so the search settles early only for a match of full length, and
  // otherwise follows up to 4096 chain entries.
  deflateTune(&stream, 32, 258, 258, 4096);
  // deflate only reads its input; the cast is needed where zlib declares next_in without const.
  stream.next_in = const_cast<Bytef*>(data.data());
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = out.data();
  stream.avail_out = static_cast<uInt>(out.size());
  deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<Variant> variants = {{"defaults", [](PatchTuning&) {}}};
  for (uint64_t v : {12, 24, 32, 48, 64}) {
    variants.push_back({"minimumCopy=" + std::to_string(v), [v](PatchTuning& t) { t.delta.minimumCopy = v; }});
  }
  for (uint64_t v : {4, 6, 12, 16}) {
    variants.push_back({"minimumContinuation=" + std::to_string(v),
                        [v](PatchTuning& t) { t.delta.minimumContinuation = v; }});
  }
  for (uint64_t v : {0, 8, 16, 24, 32}) {
    variants.push_back({"minimumCopyBetweenInserts=" + std::to_string(v),
                        [v](PatchTuning& t) { t.delta.minimumCopyBetweenInserts = v; }});
  }
  for (uint64_t v : {0, 10, 12}) {
    variants.push_back({"minimumShortCopy=" + std::to_string(v), [v](PatchTuning& t) { t.delta.minimumShortCopy = v; }});
  }
  for (uint64_t v : {0, 8}) {
    variants.push_back({"literalsForAnOperation=" + std::to_string(v),
                        [v](PatchTuning& t) { t.delta.literalsForAnOperation = v; }});
  }
  for (size_t v : {2, 8, 16}) {
    variants.push_back({"indexStride=" + std::to_string(v), [v](PatchTuning& t) { t.delta.indexStride = v; }});
  }
  // Both settings vary together, giving nine variants. ONLY="lazy below 32" selects the three
  // margins of the first.
  for (uint64_t below : {32, 64, 256}) {
    for (uint64_t margin : {0, 4, 8}) {
      variants.push_back({"lazy below " + std::to_string(below) + " margin " + std::to_string(margin),
                          [below, margin](PatchTuning& t) { t.delta.lazyBelow = below; t.delta.lazyMargin = margin; }});
    }
  }
  for (size_t v : {16384, 32768, 131072}) {
    variants.push_back({"blockSize=" + std::to_string(v), [v](PatchTuning& t) { t.format1.compression.blockSize = v; }});
  }
  for (int v : {16, 32, 256}) {
    variants.push_back({"searchDepth=" + std::to_string(v), [v](PatchTuning& t) { t.format1.compression.searchDepth = v; }});
  }
  for (int v : {1, 2, 5}) {
    variants.push_back({"passes=" + std::to_string(v), [v](PatchTuning& t) { t.format1.compression.passes = v; }});
  }
  // Zero passes is a marker for main, which then calls zlibLevel9 in place of compressOptimal. No
  // real variant may use 0 for passes.
  variants.push_back({"zlib level 9", [](PatchTuning& t) { t.format1.compression.passes = 0; }});

  // Unlike in make2_tuning, this is one piece of text looked for anywhere in a name: "passes="
  // selects three variants, and "minimumCopy" also selects the minimumCopyBetweenInserts ones.
  // Unset or empty, it selects all.
  const std::string only = std::getenv("ONLY") ? std::getenv("ONLY") : "";
  for (int i = 1; i + 1 < argc; i += 2) {
    auto source = realFileSystem().readWholeFile(argv[i]);
    auto target = realFileSystem().readWholeFile(argv[i + 1]);
    if (!source || !target) {
      std::fprintf(stderr, "cannot read %s or %s\n", argv[i], argv[i + 1]);
      return 1;
    }
    {
      // A reference line for each pair, printed whatever ONLY says. It gives the size of the whole
      // container, or 0 when building it fails, while the variants' lines below count the
      // compressed stream alone.
      const auto start = std::chrono::steady_clock::now();
      auto container = format1::buildContainer(*source, *target);
      std::printf("%-30s %-28s %10zu bytes  (container, as qlpatch makes it)  %.2f s\n", "qlpatch", argv[i + 1],
                  container ? container->size() : 0, secondsSince(start));
    }
    for (const Variant& variant : variants) {
      if (!only.empty() && variant.name.find(only) == std::string::npos) continue;
      PatchTuning tuning;
      variant.change(tuning);
      const auto start = std::chrono::steady_clock::now();
      // Computed anew for each variant, even one that changes only the compressor, so every line
      // has its own differ time.
      const auto steps = computeDelta(*source, *target, tuning.delta);
      const double differ = secondsSince(start);
      const auto stream = format1::encodeOperations(steps, *target);
      // Started after encodeOperations, and the differ's time was taken before it, so the encoding
      // counts in neither figure.
      const auto compressStart = std::chrono::steady_clock::now();
      const auto body = tuning.format1.compression.passes == 0 ? zlibLevel9(stream) : compressOptimal(stream, tuning.format1.compression);
      const double compress = secondsSince(compressStart);
      size_t copies = 0;
      // Every step that is not a copy is an insert, so the inserts are printed as the remainder.
      for (const DeltaStep& step : steps) copies += step.isCopy ? 1 : 0;
      // The time labelled zlib is that of whichever compressor ran, ours or zlib's own.
      std::printf("%-30s %-28s %10zu bytes  %6zu copies %6zu inserts  differ %.2f s  zlib %.2f s\n",
                  variant.name.c_str(), argv[i + 1], body.size(), copies,
                  steps.size() - copies, differ, compress);
      std::fflush(stdout);
    }
  }
  return 0;
}
