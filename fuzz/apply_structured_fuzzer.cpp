// libFuzzer target, structure-aware: the input is the header's promise, a small
// source and an *uncompressed* operation stream, which the harness compresses itself,
// so that mutations reach the engine behind zlib instead of dying in the
// decompressor's checks. Input layout:
//   1 byte   flags: bit 0 promises the digest and size of what the stream means (as
//            a plain interpreter here reads it), else the next 40 bytes are the promise;
//            bits 4-7 the compression level (mod 10)
//   2 bytes  the source's length (big-endian, at most 4096), then the source
//   40 bytes (bit 0 clear) the promised digest and size (big-endian)
//   the rest the operation stream
// A success must mean that the output's digest and size are the promised ones; an
// output never holds more than the promised size; a stream this interpreter finds
// sound, with its own promise, must apply and give exactly its bytes.
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "patcher/patch/apply.h"
#include "patcher/patch/container.h"
#include "patcher/platform/file_system.h"
#include "patcher/platform/sha256.h"

namespace {

using Bytes = std::vector<uint8_t>;
constexpr size_t maxReference = size_t{4} << 20;

struct Cursor {
  const uint8_t* data;
  size_t size;
  size_t at = 0;
  size_t left() const { return size - at; }
  std::optional<uint64_t> u64() {
    if (left() < 8) return std::nullopt;
    uint64_t value = 0;
    for (int i = 0; i < 8; ++i) value = (value << 8) | data[at++];
    return value;
  }
};

// The stream's meaning, read straight from the format's table; nothing when the
// stream is not sound (or means more than maxReference bytes).
std::optional<Bytes> interpret(const Bytes& source, Cursor stream) {
  Bytes out;
  for (;;) {
    if (stream.left() == 0) return std::nullopt;
    const uint8_t code = stream.data[stream.at++];
    if (code == 0x00) return out;
    auto first = stream.u64();
    if (!first || *first >> 63) return std::nullopt;
    if (code == 0x01) {
      auto length = stream.u64();
      if (!length || *length >> 63) return std::nullopt;
      // A zero length appends nothing, wherever it points.
      if (*length > 0 && (*first > source.size() || *length > source.size() - *first)) {
        return std::nullopt;
      }
      if (out.size() + *length > maxReference) return std::nullopt;
      if (*length > 0) {
        out.insert(out.end(), source.begin() + static_cast<long>(*first),
                   source.begin() + static_cast<long>(*first + *length));
      }
    } else if (code == 0x02) {
      if (*first > stream.left() || out.size() + *first > maxReference) return std::nullopt;
      out.insert(out.end(), stream.data + stream.at, stream.data + stream.at + *first);
      stream.at += static_cast<size_t>(*first);
    } else {
      return std::nullopt;
    }
  }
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
    auto path = std::filesystem::temp_directory_path() /
                ("quillmere-fuzz-structured-" + std::to_string(::getpid()));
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
  const int level = (flags >> 4) % 10;
  size_t sourceLength = (size_t{data[input.at]} << 8 | data[input.at + 1]) % 4097;
  input.at += 2;
  sourceLength = std::min(sourceLength, input.left());
  const Bytes source(data + input.at, data + input.at + sourceLength);
  input.at += sourceLength;

  Digest toHash{};
  uint64_t toSize = 0;
  if (!promiseTheMeaning) {
    if (input.left() < 40) return 0;
    std::copy(data + input.at, data + input.at + 32, toHash.begin());
    input.at += 32;
    toSize = *input.u64();
  }
  const Cursor stream{data + input.at, input.left()};
  const std::optional<Bytes> meaning = interpret(source, stream);
  if (promiseTheMeaning) {
    if (!meaning) return 0;
    toHash = sha256Of(*meaning);
    toSize = meaning->size();
  }

  Bytes container(containerMagic.begin(), containerMagic.end());
  const Digest fromHash = sha256Of(source);
  container.insert(container.end(), fromHash.begin(), fromHash.end());
  putU64(container, source.size());
  container.insert(container.end(), toHash.begin(), toHash.end());
  putU64(container, toSize);
  const Bytes body = compress(stream.data, stream.size, level);
  container.insert(container.end(), body.begin(), body.end());
  auto header = parseHeader(container);
  if (!header) std::abort();

  FileSystem& files = realFileSystem();
  const std::string sourcePath = directory() + "/Quillmere.exe";
  const std::string outputPath = directory() + "/Quillmere.exe.patching";
  if (!files.writeWholeFile(sourcePath, source)) std::abort();
  auto applied = apply(files, sourcePath, outputPath, *header);
  auto output = files.readWholeFile(outputPath);
  if (!output) std::abort();
  if (output->size() > toSize) std::abort();  // never past the promised size
  if (applied) {
    if (output->size() != toSize || sha256Of(*output) != toHash) std::abort();
  }
  if (promiseTheMeaning && (!applied || *output != *meaning)) std::abort();
  if (!meaning && applied) std::abort();  // an unsound stream never verifies
  (void)files.remove(outputPath);
  return 0;
}
