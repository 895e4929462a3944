// qlpatch: the translators' tool for making, inspecting and trying patches.
//
//   qlpatch make FRANCES ESPANOL SALIDA   writes the patch from FRANCES to ESPANOL
//   qlpatch info PARCHE                   prints the header and the operation counts
//   qlpatch apply FRANCES PARCHE SALIDA   applies it with the installer's own engine
#include <cstdio>
#include <string>
#include <vector>

#include "patcher/patch/apply.h"
#include "patcher/patch/container.h"
#include "patcher/patch/inflate_reader.h"
#include "patcher/platform/console.h"
#include "patcher/platform/file_system.h"
#include "patcher/platform/process.h"
#include "patcher/platform/status_line.h"
#include "tools/qlpatch/make_patch.h"

namespace quillmere {
namespace {

constexpr std::string_view usage =
    "uso: qlpatch make FRANCES ESPANOL SALIDA | qlpatch info PARCHE | "
    "qlpatch apply FRANCES PARCHE SALIDA";

Result<void> make(const std::string& frenchPath, const std::string& spanishPath,
                  const std::string& outputPath, LineWriter& out) {
  return makePatch(realFileSystem(), frenchPath, spanishPath, outputPath, out,
                   terminalStatusLine());
}

struct StreamCounts {
  uint64_t copies = 0;
  uint64_t copiedBytes = 0;
  uint64_t inserts = 0;
  uint64_t insertedBytes = 0;
  uint64_t decompressedSize = 0;
};

// Walks the operation stream without a source file.
Result<StreamCounts> countOperations(std::span<const uint8_t> body) {
  InflateReader inflater(body);
  std::vector<uint8_t> stream;
  std::vector<uint8_t> chunk(1 << 16);
  StreamCounts counts;
  size_t at = 0;
  auto need = [&](size_t n) -> Result<void> {
    while (stream.size() - at < n) {
      auto got = inflater.read(chunk);
      if (!got) return got.error().is(errEOF()) && stream.size() > at ? errUnexpectedEOF() : got.error();
      stream.insert(stream.end(), chunk.begin(), chunk.begin() + static_cast<long>(*got));
    }
    return success();
  };
  auto value = [&]() {
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v = (v << 8) | stream[at++];
    return v;
  };
  for (;;) {
    if (auto ok = need(1); !ok) return ok.error();
    const uint8_t code = stream[at++];
    if (code == opEnd) break;
    if (code == opCopy) {
      if (auto ok = need(16); !ok) return ok.error();
      value();
      counts.copiedBytes += value();
      ++counts.copies;
    } else if (code == opInsert) {
      if (auto ok = need(8); !ok) return ok.error();
      const uint64_t length = value();
      if (auto ok = need(length); !ok) return ok.error();
      at += length;
      counts.insertedBytes += length;
      ++counts.inserts;
    } else {
      return errPatchDamaged();
    }
    // Keep memory bounded: drop what has been walked.
    stream.erase(stream.begin(), stream.begin() + static_cast<long>(at));
    counts.decompressedSize += at;
    at = 0;
  }
  counts.decompressedSize += at;
  return counts;
}

Result<void> info(const std::string& patchPath, LineWriter& out) {
  auto container = realFileSystem().readWholeFile(patchPath);
  if (!container) return container.error();
  auto header = parseHeader(*container);
  if (!header) return header.error();
  out.writeLine("origen:  " + hexDigest(header->fromHash) + " " + std::to_string(header->fromSize) + " bytes");
  out.writeLine("destino: " + hexDigest(header->toHash) + " " + std::to_string(header->toSize) + " bytes");
  out.writeLine("cuerpo comprimido: " + std::to_string(header->body.size()) + " bytes");
  auto counts = countOperations(header->body);
  if (!counts) return counts.error();
  out.writeLine("copias: " + std::to_string(counts->copies) + " (" + std::to_string(counts->copiedBytes) + " bytes)");
  out.writeLine("inserciones: " + std::to_string(counts->inserts) + " (" + std::to_string(counts->insertedBytes) + " bytes)");
  out.writeLine("flujo descomprimido: " + std::to_string(counts->decompressedSize) + " bytes");
  return success();
}

Result<void> applyPatch(const std::string& frenchPath, const std::string& patchPath,
                        const std::string& outputPath) {
  auto container = realFileSystem().readWholeFile(patchPath);
  if (!container) return container.error();
  auto header = parseHeader(*container);
  if (!header) return header.error();
  return apply(realFileSystem(), frenchPath, outputPath, *header);
}

}  // namespace

int programMain(const std::vector<std::string>& arguments) {
  LineWriter& out = standardOutput();
  const std::string command = arguments.size() > 1 ? arguments[1] : "";
  Result<void> result = Error(std::string(usage));
  if (command == "make" && arguments.size() == 5) {
    result = make(arguments[2], arguments[3], arguments[4], out);
  } else if (command == "info" && arguments.size() == 3) {
    result = info(arguments[2], out);
  } else if (command == "apply" && arguments.size() == 5) {
    result = applyPatch(arguments[2], arguments[3], arguments[4]);
  }
  if (!result) {
    out.writeLine("qlpatch: " + result.error().message());
    return command.empty() || result.error().message() == usage ? 2 : 1;
  }
  return 0;
}

}  // namespace quillmere
