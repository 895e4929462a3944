// What decoding a version-2 patch's sections costs: for each stream, its coder, its
// compressed and decompressed bytes, the share of zero bytes, and the time its
// decoder takes to hand out the whole stream through the engine's 16 KiB buffer
// (fastest of --runs runs). Built natively and for Windows, so the same figures can be
// taken under Wine. Asserts nothing.
//
// With --zero-runs, also the differences stream re-coded as runs of zero bytes carried
// as counts: LEB128 numbers (zero run length, non-zero run length) each followed by the
// non-zero run's bytes, a zero run shorter than the threshold kept inside its
// neighbours' non-zero run; that inner stream written as an LZMA2 section with the
// differences' own settings, and timed decoded and expanded into a 16 KiB buffer.
//   section_decode [--runs N] [--zero-runs] PATCH...
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "patcher/patch/container.h"
#include "patcher/patch/format2/reader.h"
#include "patcher/patch/format2/section_decoder.h"
#include "tools/qlpatch/format2/section_encoder.h"

using namespace quillmere;

namespace {

using Clock = std::chrono::steady_clock;

std::vector<uint8_t> readWhole(const char* path) {
  std::vector<uint8_t> bytes;
  FILE* file = std::fopen(path, "rb");
  if (file == nullptr) return bytes;
  std::array<uint8_t, 65536> chunk{};
  for (size_t n; (n = std::fread(chunk.data(), 1, chunk.size(), file)) > 0;) {
    bytes.insert(bytes.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(n));
  }
  std::fclose(file);
  return bytes;
}

// The decompressed stream, or false when the section does not decode.
bool decodeWhole(std::span<const uint8_t> section, std::vector<uint8_t>& out) {
  format2::SectionDecoder decoder(section);
  std::array<uint8_t, 16384> buffer{};
  out.clear();
  for (;;) {
    auto n = decoder.read(buffer);
    if (!n) return n.error().is(errEOF());
    out.insert(out.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(*n));
  }
}

// Seconds to decode `section` through a 16 KiB buffer, fastest of `runs`; `check`
// `consume` sees each buffer.
template <typename Consume>
double decodeSeconds(std::span<const uint8_t> section, int runs, Consume&& consume) {
  double best = 1e30;
  for (int run = 0; run < runs; ++run) {
    const auto start = Clock::now();
    format2::SectionDecoder decoder(section);
    std::array<uint8_t, 16384> buffer{};
    for (;;) {
      auto n = decoder.read(buffer);
      if (!n) break;
      consume(std::span<const uint8_t>(buffer.data(), *n));
    }
    best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
  }
  return best;
}

void putNumber(std::vector<uint8_t>& out, uint64_t value) {
  while (value >= 0x80) {
    out.push_back(static_cast<uint8_t>(value | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<uint8_t>(value));
}

// (zero run, non-zero run, its bytes)..., zero runs shorter than `threshold` kept in.
std::vector<uint8_t> zeroRunForm(std::span<const uint8_t> data, size_t threshold) {
  std::vector<uint8_t> out;
  size_t at = 0;
  while (at < data.size()) {
    size_t zeros = 0;
    while (at + zeros < data.size() && data[at + zeros] == 0) ++zeros;
    at += zeros;
    size_t end = at;
    while (end < data.size()) {
      size_t run = 0;
      while (end + run < data.size() && data[end + run] == 0) ++run;
      if (run >= threshold || end + run == data.size()) break;
      end += run + 1;
    }
    putNumber(out, zeros);
    putNumber(out, end - at);
    out.insert(out.end(), data.begin() + static_cast<std::ptrdiff_t>(at), data.begin() + static_cast<std::ptrdiff_t>(end));
    at = end;
  }
  return out;
}

// Expands the zero-run form into a 16 KiB output buffer as it is decoded, the way a
// decoder would hand it to the engine: zero runs by memset, bytes by memcpy.
struct Expander {
  std::array<uint8_t, 16384> out{};
  size_t used = 0;
  uint64_t produced = 0;
  uint64_t sum = 0;
  int field = 0;  // 0: zero run length, 1: non-zero run length, 2: bytes
  uint64_t value = 0;
  int shift = 0;
  uint64_t left = 0;
  const std::vector<uint8_t>* expected = nullptr;  // checked against when set
  bool same = true;

  void flush() {
    if (expected != nullptr) {
      same = same && produced + used <= expected->size() &&
             std::memcmp(out.data(), expected->data() + produced, used) == 0;
    }
    sum += out[0] + out[used / 2];
    produced += used;
    used = 0;
  }
  void zeros(uint64_t n) {
    while (n > 0) {
      const size_t k = static_cast<size_t>(std::min<uint64_t>(n, out.size() - used));
      std::memset(out.data() + used, 0, k);
      used += k;
      n -= k;
      if (used == out.size()) flush();
    }
  }
  void operator()(std::span<const uint8_t> in) {
    size_t i = 0;
    while (i < in.size()) {
      if (field == 2) {
        const size_t k = static_cast<size_t>(std::min<uint64_t>({left, in.size() - i, out.size() - used}));
        std::memcpy(out.data() + used, in.data() + i, k);
        used += k;
        i += k;
        left -= k;
        if (used == out.size()) flush();
        if (left == 0) field = 0;
        continue;
      }
      const uint8_t b = in[i++];
      value |= uint64_t{b & 0x7Fu} << shift;
      shift += 7;
      if (b & 0x80) continue;
      if (field == 0) {
        zeros(value);
        field = 1;
      } else {
        left = value;
        field = left > 0 ? 2 : 0;
      }
      value = 0;
      shift = 0;
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  int runs = 5;
  bool zeroRuns = false;
  std::vector<const char*> patches;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) {
      runs = std::max(1, std::atoi(argv[++i]));
    } else if (std::strcmp(argv[i], "--zero-runs") == 0) {
      zeroRuns = true;
    } else {
      patches.push_back(argv[i]);
    }
  }
  if (patches.empty()) {
    std::fprintf(stderr, "usage: section_decode [--runs N] [--zero-runs] PATCH...\n");
    return 2;
  }
  for (const char* path : patches) {
    const std::vector<uint8_t> container = readWhole(path);
    auto header = parseHeader(container);
    if (!header || header->version != FormatVersion::two || header->body.size() < format2::bodyPrefixSize) {
      std::fprintf(stderr, "%s: not a version-2 container\n", path);
      return 1;
    }
    std::printf("%s (fastest of %d runs)\n", path, runs);
    std::printf("  %-16s %6s %12s %14s %7s %9s\n", "stream", "coder", "compressed", "decompressed", "zeros", "decode");
    size_t at = format2::bodyPrefixSize;
    double total = 0;
    for (size_t i = 0; i < format2::streamCount; ++i) {
      const size_t length = static_cast<size_t>(readBigEndian64(header->body.subspan(8 * i, 8)));
      if (length > header->body.size() - at) {
        std::fprintf(stderr, "%s: the section lengths do not fit\n", path);
        return 1;
      }
      const auto section = header->body.subspan(at, length);
      at += length;
      std::vector<uint8_t> stream;
      if (!decodeWhole(section, stream)) {
        std::fprintf(stderr, "%s: the %s stream does not decode\n", path, format2::streamNames[i]);
        return 1;
      }
      uint64_t sum = 0;
      const double seconds = decodeSeconds(section, runs, [&](std::span<const uint8_t> bytes) { sum += bytes[0]; });
      total += seconds;
      const auto zeros = static_cast<size_t>(std::count(stream.begin(), stream.end(), uint8_t{0}));
      std::printf("  %-16s %6s %12zu %14zu %6.1f%% %8.4fs\n", format2::streamNames[i],
                  format2::sectionCoder(section) == format2::SectionCoder::lzma2 ? "LZMA2" : "zlib", length, stream.size(),
                  stream.empty() ? 0.0 : 100.0 * static_cast<double>(zeros) / static_cast<double>(stream.size()),
                  seconds);
      if (sum == 1) std::printf(" ");  // keeps the checksum alive
      if (!zeroRuns || i != format2::differencesStream || stream.empty()) continue;
      for (size_t threshold : {2u, 8u, 32u}) {
        const std::vector<uint8_t> inner = zeroRunForm(stream, threshold);
        std::vector<uint8_t> best;
        for (const format2::Lzma2Tuning& tuning : format2::lzma2TuningsFor(format2::differencesStream)) {
          std::vector<uint8_t> coded = format2::compressLzma2Section(inner, tuning);
          if (best.empty() || coded.size() < best.size()) best = std::move(coded);
        }
        Expander expander;
        expander.expected = &stream;
        decodeSeconds(best, 1, [&](std::span<const uint8_t> bytes) { expander(bytes); });
        expander.flush();
        const bool same = expander.same && expander.produced == stream.size();
        double expanded = 1e30;
        for (int run = 0; run < runs; ++run) {
          expander = Expander{};  // unchecked: only the work a decoder does
          const auto start = Clock::now();
          decodeSeconds(best, 1, [&](std::span<const uint8_t> bytes) { expander(bytes); });
          expander.flush();
          if (expander.sum == 1) std::printf(" ");  // keeps the work alive
          expanded = std::min(expanded, std::chrono::duration<double>(Clock::now() - start).count());
        }
        uint64_t innerSum = 0;
        const double decoded = decodeSeconds(best, runs, [&](std::span<const uint8_t> bytes) { innerSum += bytes[0]; });
        if (innerSum == 1) std::printf(" ");
        std::printf("    zero runs >= %-2zu as counts: %zu bytes inner, %zu as LZMA2 (%+lld), %8.4fs decoded, %8.4fs "
                    "decoded and expanded (%s)\n",
                    threshold, inner.size(), best.size(),
                    static_cast<long long>(best.size()) - static_cast<long long>(length), decoded, expanded,
                    same ? "the same bytes" : "WRONG BYTES");
      }
    }
    std::printf("  all streams: %.4fs\n", total);
  }
  return 0;
}
