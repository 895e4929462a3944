// libFuzzer target, structure-aware, for version-2 bodies: the input is the header's
// promise, a small source and the six *uncompressed* streams, which the harness
// compresses itself, so that mutations reach the engine behind zlib and LZMA2. Input
// layout:
//   1 byte   flags: bit 0 promises the digest and size of what the streams mean (as
//            the plain interpreter here reads FORMAT.md), else the next 40 bytes are
//            the promise; bit 1 gives the header a source size one larger than the
//            source (a file changed since it was checked); bit 2 writes the kinds,
//            steps and differences as LZMA2 sections, bit 3 the copy lengths, literal
//            lengths and literal bytes (with neither, every section is zlib, as
//            before); bits 4-7 the compression level (mod 10; for LZMA2, its
//            literal context bits, mod 5)
//   2 bytes  the source's length (big-endian, at most 4096), then the source
//   40 bytes (bit 0 clear) the promised digest and size (big-endian)
//   then six times: 2 bytes of length (big-endian) and that many bytes of a stream,
//   in the body's order (kinds, copy lengths, steps, literal lengths, differences,
//   literal bytes); a stream cut short takes what is left. Kinds 0 to 4 mean what
//   FORMAT.md says, the adds with references predicted included.
// A success must mean that the output's digest and size are the promised ones; an
// output never holds more than the promised size; every failure is "este parche está
// dañado" or the final check's error (for the larger size, always the former, before
// any output); every body the harness compresses passes the section directory's check;
// streams this interpreter finds sound, with its own promise, must apply and give
// exactly its bytes, and qlpatch info's walker must agree with the engine.
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "patcher/patch/apply.h"
#include "patcher/patch/bundle.h"
#include "patcher/patch/container.h"
#include "patcher/platform/file_system.h"
#include "patcher/platform/sha256.h"
#include "tools/qlpatch/format2/section_encoder.h"
#include "tools/qlpatch/format2/walk.h"

namespace {

using Bytes = std::vector<uint8_t>;
constexpr size_t maxReference = size_t{4} << 20;

struct Cursor {
  const uint8_t* data = nullptr;
  size_t size = 0;
  size_t at = 0;
  size_t left() const { return size - at; }
  bool done() const { return at == size; }
  std::optional<uint8_t> byte() {
    if (left() == 0) return std::nullopt;
    return data[at++];
  }
  // FORMAT.md's number: seven bits a byte, at most nine bytes.
  std::optional<uint64_t> number() {
    uint64_t value = 0;
    for (int i = 0; i < 9; ++i) {
      auto b = byte();
      if (!b) return std::nullopt;
      value |= uint64_t{*b & 0x7Fu} << (7 * i);
      if ((*b & 0x80) == 0) return value;
    }
    return std::nullopt;
  }
};

// FORMAT.md's "References predicted": the places that hold a reference, by the three
// source bytes before them (0 before the source's start).
bool holdsReference(const Bytes& source, __int128 q) {
  auto at = [&](int back) -> unsigned { return q - back >= 0 ? source[static_cast<size_t>(q - back)] : 0; };
  const unsigned b1 = at(1), b2 = at(2), b3 = at(3);
  static const std::vector<unsigned> oneByte = {0x01, 0x03, 0x09, 0x0B, 0x21, 0x23, 0x29, 0x2B, 0x31, 0x33, 0x38, 0x39,
                                                0x3A, 0x3B, 0x63, 0x85, 0x87, 0x88, 0x89, 0x8A, 0x8B, 0x8D, 0xFF};
  static const std::vector<unsigned> twoByte = {0x10, 0x11, 0x28, 0x29, 0x2E, 0x2F, 0x54, 0x57, 0x58, 0x59,
                                                0x5A, 0x5C, 0x5E, 0x6F, 0x7F, 0xB6, 0xB7, 0xBE, 0xBF};
  auto in = [](const std::vector<unsigned>& list, unsigned b) { return std::find(list.begin(), list.end(), b) != list.end(); };
  if (b1 == 0xE8 || b1 == 0xE9) return true;
  if (b2 == 0x0F && b1 >= 0x80 && b1 <= 0x8F) return true;
  if ((b1 & 0xC7) == 0x05 && in(oneByte, b2)) return true;
  return (b1 & 0xC7) == 0x05 && b3 == 0x0F && in(twoByte, b2);
}

// Its two tables, each entry empty or a pair.
struct PredictionTables {
  std::vector<std::optional<std::pair<uint64_t, uint64_t>>> exact = decltype(exact)(65536);
  std::vector<std::optional<std::pair<uint64_t, uint64_t>>> pages = decltype(pages)(4096);
  static size_t exactEntry(uint64_t key) { return static_cast<size_t>((key * 0x9E3779B97F4A7C15ull) >> 48); }
  static size_t pageEntry(uint64_t key) { return static_cast<size_t>((key * 0x9E3779B97F4A7C15ull) >> 52); }
};

uint64_t sext(uint32_t d) { return static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(d))); }

uint32_t little32(const uint8_t* b) {
  return uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24;
}

// An add with references predicted: `in` is source[p, p + n), `diff` its n
// differences, `o` where its output begins; appends its output to `out`.
void predictedAdd(const Bytes& source, __int128 p, const Bytes& in, const Bytes& diff, uint64_t o,
                  PredictionTables& tables, Bytes& out) {
  Bytes bytes = in;
  const size_t n = in.size();
  size_t i = 0;
  while (i + 4 <= n) {
    if (!holdsReference(source, p + static_cast<__int128>(i))) {
      ++i;
      continue;
    }
    const uint64_t s = static_cast<uint64_t>(p) + i + 4;
    const uint64_t e = o + i + 4;
    const uint32_t d = little32(&in[i]);
    const uint64_t t = s + sext(d);
    uint64_t predicted = d;
    const auto& exact = tables.exact[PredictionTables::exactEntry(t)];
    const auto& page = tables.pages[PredictionTables::pageEntry(t / 4096)];
    if (exact && exact->first == t) {
      predicted = exact->second - e;
    } else if (page && page->first == t / 4096) {
      predicted = t + page->second - e;
    }
    uint8_t written[4];
    for (int j = 0; j < 4; ++j) {
      bytes[i + j] = static_cast<uint8_t>(predicted >> (8 * j));
      written[j] = static_cast<uint8_t>(bytes[i + j] + diff[i + j]);
    }
    const uint64_t u = e + sext(little32(written));
    tables.exact[PredictionTables::exactEntry(t)] = std::make_pair(t, u);
    tables.pages[PredictionTables::pageEntry(t / 4096)] = std::make_pair(t / 4096, u - t);
    i += 4;
  }
  for (size_t k = 0; k < n; ++k) out.push_back(static_cast<uint8_t>(bytes[k] + diff[k]));
}

// What the streams mean, read straight from FORMAT.md's tables; nothing when they are
// not sound (or mean more than maxReference bytes). `sourceSize` is the header's.
std::optional<Bytes> interpret(const Bytes& source, uint64_t sourceSize, std::array<Cursor, 6> s) {
  Cursor& kinds = s[0];
  Cursor& copyLengths = s[1];
  Cursor& steps = s[2];
  Cursor& literalLengths = s[3];
  Cursor& differences = s[4];
  Cursor& literals = s[5];
  Bytes out;
  uint64_t cursor = 0;
  std::optional<PredictionTables> tables;  // made with the first add that predicts
  for (;;) {
    auto kind = kinds.byte();
    if (!kind || *kind > 4) return std::nullopt;
    if (*kind == 3) break;
    if (*kind == 2) {
      auto n = literalLengths.number();
      if (!n || *n == 0 || *n > literals.left() || out.size() + *n > maxReference) return std::nullopt;
      out.insert(out.end(), literals.data + literals.at, literals.data + literals.at + *n);
      literals.at += static_cast<size_t>(*n);
      continue;
    }
    auto n = copyLengths.number();
    auto step = n ? steps.number() : std::nullopt;
    if (!n || !step || *n == 0) return std::nullopt;
    // Signed arithmetic is safe here: every value is below 2^63.
    const __int128 p = *step % 2 == 0 ? __int128(cursor) + *step / 2 : __int128(cursor) - (*step + 1) / 2;
    if (p < 0 || p + *n > sourceSize) return std::nullopt;
    if (p + *n > source.size()) return std::nullopt;  // the file is shorter than said
    if (out.size() + *n > maxReference) return std::nullopt;
    if (*kind == 4) {
      if (*n > differences.left()) return std::nullopt;
      const Bytes in(source.begin() + static_cast<ptrdiff_t>(p), source.begin() + static_cast<ptrdiff_t>(p + *n));
      const Bytes diff(differences.data + differences.at, differences.data + differences.at + *n);
      differences.at += static_cast<size_t>(*n);
      if (!tables) tables.emplace();
      predictedAdd(source, p, in, diff, out.size(), *tables, out);
      cursor = static_cast<uint64_t>(p) + *n;
      continue;
    }
    for (uint64_t i = 0; i < *n; ++i) {
      uint8_t b = source[static_cast<size_t>(p) + i];
      if (*kind == 1) {
        auto d = differences.byte();
        if (!d) return std::nullopt;
        b = static_cast<uint8_t>(b + *d);
      }
      out.push_back(b);
    }
    cursor = static_cast<uint64_t>(p) + *n;
  }
  for (const Cursor& stream : s) {
    if (!stream.done()) return std::nullopt;
  }
  return out;
}

Bytes compress(const uint8_t* data, size_t size, int level) {
  uLongf bound = compressBound(static_cast<uLong>(size));
  Bytes out(bound);
  if (compress2(out.data(), &bound, data, static_cast<uLong>(size), level) != Z_OK) std::abort();
  out.resize(bound);
  return out;
}

void putU64(Bytes& out, uint64_t value) {
  for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(value >> shift));
}

const std::string& directory() {
  static const std::string dir = [] {
    auto path = std::filesystem::temp_directory_path() / ("quillmere-fuzz-apply2-" + std::to_string(::getpid()));
    std::filesystem::create_directories(path);
    return path.string();
  }();
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace quillmere;
  Cursor input{data, size};
  if (input.left() < 3) return 0;
  const uint8_t flags = data[input.at++];
  const bool promiseTheMeaning = (flags & 1) != 0;
  const bool longerThanTheFile = (flags & 2) != 0;
  const int level = (flags >> 4) % 10;
  const bool lzma2Even = (flags & 4) != 0;
  const bool lzma2Odd = (flags & 8) != 0;
  size_t sourceLength = (size_t{data[input.at]} << 8 | data[input.at + 1]) % 4097;
  input.at += 2;
  sourceLength = std::min(sourceLength, input.left());
  const Bytes source(data + input.at, data + input.at + sourceLength);
  input.at += sourceLength;
  const uint64_t sourceSize = source.size() + (longerThanTheFile ? 1 : 0);

  Digest toHash{};
  uint64_t toSize = 0;
  if (!promiseTheMeaning) {
    if (input.left() < 40) return 0;
    std::copy(data + input.at, data + input.at + 32, toHash.begin());
    input.at += 32;
    for (int i = 0; i < 8; ++i) toSize = (toSize << 8) | data[input.at++];
  }
  std::array<Cursor, 6> streams;
  for (Cursor& stream : streams) {
    size_t length = 0;
    if (input.left() >= 2) {
      length = size_t{data[input.at]} << 8 | data[input.at + 1];
      input.at += 2;
    }
    length = std::min(length, input.left());
    stream = Cursor{data + input.at, length};
    input.at += length;
  }
  const std::optional<Bytes> meaning = interpret(source, sourceSize, streams);
  if (promiseTheMeaning) {
    if (!meaning) return 0;
    toHash = sha256Of(*meaning);
    toSize = meaning->size();
  }

  Bytes container(containerMagic2.begin(), containerMagic2.end());
  const Digest fromHash = sha256Of(source);
  container.insert(container.end(), fromHash.begin(), fromHash.end());
  putU64(container, sourceSize);
  container.insert(container.end(), toHash.begin(), toHash.end());
  putU64(container, toSize);
  std::array<Bytes, 6> sections;
  for (size_t i = 0; i < 6; ++i) {
    if ((i % 2 == 0 && lzma2Even) || (i % 2 == 1 && lzma2Odd)) {
      format2::Lzma2Tuning tuning;
      tuning.literalContextBits = static_cast<uint32_t>(level % 5);
      sections[i] = format2::compressLzma2Section({streams[i].data, streams[i].size}, tuning);
    } else {
      sections[i] = compress(streams[i].data, streams[i].size, level);
    }
    putU64(container, sections[i].size());
  }
  for (const Bytes& section : sections) container.insert(container.end(), section.begin(), section.end());
  auto header = parseHeader(container);
  if (!header || header->version != FormatVersion::two) std::abort();
  // Sections that a coder wrote always pass the section directory's check at start.
  if (!readPayload(container)) std::abort();

  FileSystem& files = realFileSystem();
  const std::string sourcePath = directory() + "/Quillmere.exe";
  const std::string outputPath = directory() + "/Quillmere.exe.patching";
  if (!files.writeWholeFile(sourcePath, source)) std::abort();
  auto applied = apply(files, sourcePath, outputPath, *header);
  if (longerThanTheFile) {
    // A header whose source size is not the file's is damaged before any output.
    if (applied || !applied.error().is(errPatchDamaged()) || files.stat(outputPath)) std::abort();
    return 0;
  }
  auto output = files.readWholeFile(outputPath);
  if (!output) std::abort();
  if (output->size() > toSize) std::abort();  // never past the promised size
  if (applied) {
    if (output->size() != toSize || sha256Of(*output) != toHash) std::abort();
  } else {
    const bool expected = applied.error().is(errPatchDamaged()) ||
                          applied.error().message() == "el juego parcheado no ha superado la comprobación final";
    if (!expected) std::abort();
  }
  if (promiseTheMeaning && (!applied || *output != *meaning)) std::abort();
  if (!meaning && applied) std::abort();  // unsound streams never verify
  // qlpatch info and the engine's pre-check read the same body as sound or not alike
  // (beyond the engine's view: info does not read the source, so only its soundness).
  // The walk also asks the operations for exactly the promised size, as the engine does.
  auto counted = format2::walk(*header);
  if (applied && !counted) std::abort();
  if (meaning && meaning->size() == toSize && !counted) std::abort();
  if (counted && meaning && meaning->size() != toSize) std::abort();
  (void)files.remove(outputPath);
  return 0;
}
