#include "tools/qlpatch/format1/walk.h"

#include "patcher/patch/format1/reader.h"

namespace quillmere::format1 {
namespace {

// The reader's own damaged-patch error as it is; any other (the decompressor's, "EOF")
// as what is wrong with the patch.
Error damaged(const Error& error) {
  return error.is(errPatchDamaged()) ? error : Error::withDetail(errPatchDamaged(), error.message());
}

}  // namespace

Result<Counts> walk(const PatchHeader& header) {
  Reader reader(header.body);
  Counts counts;
  for (;;) {
    auto operation = reader.next();
    if (!operation) return damaged(operation.error());
    if (operation->code == opEnd) break;
    if (operation->code == opCopy) {
      ++counts.copies;
      counts.copiedBytes += operation->length;
    } else {
      if (auto skipped = reader.skip(operation->length); !skipped) return damaged(skipped.error());
      ++counts.inserts;
      counts.insertedBytes += operation->length;
    }
  }
  counts.decompressedSize = reader.position();
  // The installer stops at opEnd; the rest, and the checksum after it, must be sound too.
  auto left = reader.readToEnd();
  if (!left) return damaged(left.error());
  if (*left > 0) return Error::withDetail(errPatchDamaged(), "hay " + std::to_string(*left) + " bytes tras opEnd");
  if (const uint64_t after = reader.compressedBytesAfterEnd(); after > 0) {
    return Error::withDetail(errPatchDamaged(), "hay " + std::to_string(after) + " bytes tras el final del flujo zlib");
  }
  return counts;
}

std::vector<std::string> describe(const Counts& counts) {
  const auto n = [](uint64_t value) { return std::to_string(value); };
  return {
      "copias: " + n(counts.copies) + " (" + n(counts.copiedBytes) + " bytes)",
      "inserciones: " + n(counts.inserts) + " (" + n(counts.insertedBytes) + " bytes)",
      "flujo descomprimido: " + n(counts.decompressedSize) + " bytes",
  };
}

}  // namespace quillmere::format1
