/*
 * Goes through a patch body operation by operation without producing any output, tallying what it
 * holds, and turns the tally into printable lines. walk opens the reader over the body and hands
 * it to walkOperations, which takes operations until the end marker and drains the bytes that adds
 * and literals carry through pass. A fault ends the walk with an error, so a Counts is returned
 * only for a body read to its end.
 */
#include "tools/qlpatch/format2/walk.h"

#include "patcher/patch/container.h"
#include "patcher/patch/format2/reader.h"

namespace quillmere::format2 {
namespace {

// Reads and drops `length` bytes, in as many pieces as `take` hands back. Each piece must hold at
// least one byte and no more than was asked for: an empty one would loop forever, a longer one
// would wrap `length`.
template <typename Take>
Result<void> pass(uint64_t length, Take&& take) {
  while (length > 0) {
    auto bytes = take(length);
    if (!bytes) return bytes.error();
    length -= bytes->size();
  }
  return success();
}

Result<Counts> walkOperations(const PatchHeader& header, Reader& reader);

}  // namespace

Result<Counts> walk(const PatchHeader& header) {
  auto reader = Reader::open(header.body, header.fromSize);
  if (!reader) {
    return Error::withDetail(errPatchDamaged(), "las longitudes de las secciones no cuadran con el cuerpo");
  }
  return walkOperations(header, **reader);
}

namespace {

Result<Counts> walkOperations(const PatchHeader& header, Reader& reader) {
  Counts counts;
  // These lengths open the body, 8 bytes per stream; the reader must already have opened, as that
  // refuses a body too short to hold them.
  for (size_t i = 0; i < streamCount; ++i) counts.compressed[i] = readBigEndian64(header.body.subspan(8 * i, 8));
  // As the engine does: the operations must give exactly the target size, and a walk
  // that passes it stops there, however many operations remain.
  uint64_t output = 0;
  // Every fault the reader finds is the damaged-patch error with what it found.
  const auto faulty = [&] { return Error::withDetail(errPatchDamaged(), reader.fault()); };
  for (;;) {
    auto operation = reader.next();
    if (!operation) return faulty();
    if (operation->kind == Kind::end) break;
    // `output` never exceeds toSize, so the subtraction cannot wrap, whereas adding a huge length
    // to `output` could. With a target of 5 and 3 bytes given, a literal of 3 is refused because 3
    // > 2.
    if (operation->length > header.toSize - output) {
      return Error::withDetail(errPatchDamaged(), "las operaciones dan más bytes que el tamaño del destino");
    }
    output += operation->length;
    if (operation->kind == Kind::copy) {
      ++counts.copies;
      counts.copiedBytes += operation->length;
    } else if (operation->kind == Kind::add || operation->kind == Kind::predictedAdd) {
      const bool predicted = operation->kind == Kind::predictedAdd;
      ++(predicted ? counts.predictedAdds : counts.adds);
      (predicted ? counts.predictedBytes : counts.addedBytes) += operation->length;
      // The differences have to be consumed even though nothing uses them, or finish would find
      // them left over.
      auto passed = pass(operation->length, [&](uint64_t n) { return reader.differences(n); });
      if (!passed) return faulty();
    } else {
      ++counts.literals;
      counts.literalBytes += operation->length;
      auto passed = pass(operation->length, [&](uint64_t n) { return reader.literals(n); });
      if (!passed) return faulty();
    }
  }
  // Comes before the size check, so leftover stream bytes are reported ahead of a short output.
  if (auto finished = reader.finish(); !finished) return faulty();
  if (output != header.toSize) {
    return Error::withDetail(errPatchDamaged(), "las operaciones dan menos bytes que el tamaño del destino");
  }
  for (size_t i = 0; i < streamCount; ++i) {
    counts.decompressed[i] = reader.position(static_cast<Stream>(i));
    counts.coders[i] = reader.coder(static_cast<Stream>(i));
  }
  return counts;
}

}  // namespace

std::vector<std::string> describe(const Counts& counts) {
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
  for (size_t i = 0; i < streamCount; ++i) {
    lines.push_back("flujo de " + std::string(streamNames[i]) + ": " + n(counts.compressed[i]) + " bytes comprimido" +
                    (counts.coders[i] == SectionCoder::lzma2 ? " con LZMA2, " : ", ") +
                    n(counts.decompressed[i]) + " descomprimido");
  }
  return lines;
}

}  // namespace quillmere::format2
