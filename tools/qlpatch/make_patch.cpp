#include "tools/qlpatch/make_patch.h"

#include <cstdio>
#include <optional>
#include <thread>
#include <utility>

#include "patcher/patch/hash_file.h"
#include "patcher/platform/mapped_file.h"
#include "tools/qlpatch/patch_checks.h"
#include "tools/qlpatch/self_check.h"

namespace quillmere {
namespace {

// "0,192": a share in percent with a decimal comma, as the tool's Spanish texts write it.
std::string percent(uint64_t part, uint64_t whole) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", 100.0 * static_cast<double>(part) / static_cast<double>(whole));
  std::string shown = text;
  for (char& c : shown) {
    if (c == '.') c = ',';
  }
  return shown;
}

}  // namespace

Result<void> makePatch(FileSystem& files, const std::string& frenchPath,
                       const std::string& spanishPath, const std::string& outputPath,
                       LineWriter& out, StatusLine* status, const PatchTuning& tuning) {
  // A slip of the arguments must not put the patch, nor its temporary file, in place
  // of a file it is made from.
  const NamedInput inputs[] = {{frenchPath, "el archivo francés"}, {spanishPath, "el archivo español"}};
  if (auto refused = checkOutputIsNoInput(files, outputPath, inputs); !refused) {
    return Error::wrap("no se ha podido escribir el parche", refused.error());
  }
  auto frenchFile = mapFile(frenchPath);
  if (!frenchFile) return Error::wrap("no se ha podido leer el archivo francés", frenchFile.error());
  auto spanishFile = mapFile(spanishPath);
  if (!spanishFile) return Error::wrap("no se ha podido leer el archivo español", spanishFile.error());
  const std::span<const uint8_t> french = (*frenchFile)->bytes();
  const std::span<const uint8_t> spanish = (*spanishFile)->bytes();

  const uint64_t spanishSize = spanish.size();
  DeltaProgress progress;
  if (status != nullptr && spanishSize > 0) {
    progress = [status, spanishSize](uint64_t covered) {
      status->show("haciendo el parche: " + std::to_string(covered * 100 / spanishSize) +
                   " % del archivo español");
    };
  }
  // The French file as the installer will find it, by the digest and size it reads
  // through the file system: taken while the engine rebuilds the Spanish file.
  std::optional<Result<Digest>> frenchDigest;
  uint64_t frenchSize = 0;
  const auto check = [&](std::span<const uint8_t> made) -> Result<void> {
    if (status != nullptr) status->show("comprobando el parche con el motor del instalador");
    Result<void> checked = success();
    {
      std::jthread hashing([&] {
        frenchDigest = hashFile(files, frenchPath, [&](uint64_t done, uint64_t) { frenchSize = done; });
      });
      checked = checkPatch(files, frenchPath, made, spanish);
    }
    if (!checked) return Error::wrap("el parche hecho no supera la comprobación", checked.error());
    return success();
  };
  auto container = tuning.format == 1 ? buildContainer(french, spanish, tuning, progress, check)
                                      : buildContainer2(french, spanish, tuning.delta, tuning.format2, progress, check);
  if (status != nullptr) status->clear();
  if (!container) return container.error();
  // The header is finished only now: its source digest and size are checked here.
  if (!frenchDigest || !*frenchDigest) {
    const Error cause = frenchDigest ? frenchDigest->error() : Error("no se ha leído el archivo francés");
    return Error::wrap("el parche hecho no supera la comprobación", cause);
  }
  if (auto source = checkSource(*container, **frenchDigest, frenchSize); !source) {
    return Error::wrap("el parche hecho no supera la comprobación", source.error());
  }

  if (auto written = writeInPlaceOf(files, outputPath, [&](const std::string& temporaryPath) {
        return files.writeWholeFile(temporaryPath, *container);
      });
      !written) {
    return Error::wrap("no se ha podido escribir el parche", written.error());
  }
  out.writeLine("comprobado: el parche aplicado al archivo francés con el motor del instalador "
                "da el archivo español");
  std::string size = outputPath + ": " + std::to_string(container->size()) + " bytes";
  if (spanishSize > 0) {
    size += ", " + percent(container->size(), spanishSize) + " % de los " +
            std::to_string(spanishSize) + " bytes del archivo español";
  }
  out.writeLine(size);
  return success();
}

}  // namespace quillmere
