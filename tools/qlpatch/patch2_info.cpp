/*
 * Counts what a version 2 patch body holds and words those counts as Spanish text lines.
 * countOperations2() opens a reader over the body and walk() draws operations from it up to the
 * end marker, reading their bytes without keeping them. No source file is needed, only its size
 * from the header. describeCounts2() then turns the finished counts into text and reads nothing
 * itself.
 */
#include "tools/qlpatch/patch2_info.h"

#include "patcher/patch/container.h"
#include "patcher/patch/patch2_reader.h"

namespace quillmere {
namespace {

// Draws `length` bytes through `take`, which may give them in smaller pieces, and drops them. Each
// piece must hold from 1 byte to what is left: an empty one would loop forever, a longer one would
// wrap `length`.
template <typename Take>
Result<void> pass(uint64_t length, Take&& take) {
  while (length > 0) {
    auto bytes = take(length);
    if (!bytes) return bytes.error();
    length -= bytes->size();
  }
  return success();
}

Result<Body2Counts> walk(const PatchHeader& header, Patch2Reader& reader);

}  // namespace

Result<Body2Counts> countOperations2(const PatchHeader& header) {
  auto reader = Patch2Reader::open(header.body, header.fromSize);
  if (!reader) return Error::wrap(errPatchDamaged().message(), Error("the section lengths do not fit the body"));
  auto counted = walk(header, **reader);
  // The reader's fault() supplies the cause here, in place of the error walk() returned.
  if (!counted) return Error::wrap(errPatchDamaged().message(), Error((*reader)->fault()));
  return counted;
}

namespace {

Result<Body2Counts> walk(const PatchHeader& header, Patch2Reader& reader) {
  Body2Counts counts;
  // The body starts with one 8-byte length per stream, so stream 2 has its length at bytes 16 to
  // 23.
  for (size_t i = 0; i < streamCount2; ++i) counts.compressed[i] = readBigEndian64(header.body.subspan(8 * i, 8));
  for (;;) {
    auto operation = reader.next();
    if (!operation) return operation.error();
    if (operation->kind == Kind2::end) break;
    if (operation->kind == Kind2::copy) {
      ++counts.copies;
      counts.copiedBytes += operation->length;
    } else if (operation->kind == Kind2::add || operation->kind == Kind2::predictedAdd) {
      const bool predicted = operation->kind == Kind2::predictedAdd;
      ++(predicted ? counts.predictedAdds : counts.adds);
      (predicted ? counts.predictedBytes : counts.addedBytes) += operation->length;
      // The bytes must be drawn although only their number counts, since position() below gives
      // the decompressed sizes.
      auto passed = pass(operation->length, [&](uint64_t n) { return reader.differences(n); });
      if (!passed) return passed.error();
    } else {
      ++counts.literals;
      counts.literalBytes += operation->length;
      auto passed = pass(operation->length, [&](uint64_t n) { return reader.literals(n); });
      if (!passed) return passed.error();
    }
  }
  if (auto finished = reader.finish(); !finished) return finished.error();
  for (size_t i = 0; i < streamCount2; ++i) {
    counts.decompressed[i] = reader.position(static_cast<Stream2>(i));
    counts.coders[i] = reader.coder(static_cast<Stream2>(i));
  }
  return counts;
}

}  // namespace

std::vector<std::string> describeCounts2(const Body2Counts& counts) {
  const auto n = [](uint64_t value) { return std::to_string(value); };
  std::vector<std::string> lines = {
      "copias: " + n(counts.copies) + " (" + n(counts.copiedBytes) + " bytes)",
      "copias con diferencias: " + n(counts.adds) + " (" + n(counts.addedBytes) + " bytes)",
  };
  // Only patches that have them name them, so that earlier patches print as before.
  if (counts.predictedAdds > 0) {
    lines.push_back("copias con referencias previstas: " + n(counts.predictedAdds) + " (" + n(counts.predictedBytes) +
                    " bytes)");
  }
  lines.push_back("literales: " + n(counts.literals) + " (" + n(counts.literalBytes) + " bytes)");
  // In the order of the Stream2 values, which index the counts too.
  const char* names[streamCount2] = {"tipos",       "longitudes de copia", "saltos",
                                     "longitudes de literal", "diferencias", "bytes literales"};
  for (size_t i = 0; i < streamCount2; ++i) {
    lines.push_back("flujo de " + std::string(names[i]) + ": " + n(counts.compressed[i]) + " bytes comprimido" +
                    (counts.coders[i] == SectionCoder::lzma2 ? " con LZMA2, " : ", ") +
                    n(counts.decompressed[i]) + " descomprimido");
  }
  return lines;
}

}  // namespace quillmere
