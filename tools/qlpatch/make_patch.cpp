#include "tools/qlpatch/make_patch.h"

#include <cstdio>
#include <utility>

#include "patcher/platform/mapped_file.h"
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
  // A slip of the arguments must not put the patch in place of a file it is made from.
  for (const auto& [input, which] : {std::pair{&frenchPath, "francés"}, std::pair{&spanishPath, "español"}}) {
    if (files.isSameFile(outputPath, *input)) {
      return Error("no se ha podido escribir el parche: " + outputPath + " es el archivo " + which);
    }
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
  const auto check = [&](std::span<const uint8_t> made) -> Result<void> {
    if (status != nullptr) status->show("comprobando el parche con el motor del instalador");
    auto checked = checkPatch(files, frenchPath, made, spanish);
    if (!checked) return Error::wrap("el parche hecho no supera la comprobación", checked.error());
    return success();
  };
  auto container = buildContainer(french, spanish, tuning, progress, check);
  if (status != nullptr) status->clear();
  if (!container) return container.error();

  if (auto written = files.writeWholeFile(outputPath, *container); !written) {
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
