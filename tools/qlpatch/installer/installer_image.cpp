#include "tools/qlpatch/installer/installer_image.h"

#include "tools/qlpatch/installer/elf_image.h"
#include "tools/qlpatch/installer/image_view.h"
#include "tools/qlpatch/installer/pe_image.h"

namespace quillmere {

std::string kindName(InstallerKind kind) { return kind == InstallerKind::windows ? "de Windows" : "de Linux"; }

bool looksLikeExecutable(std::span<const uint8_t> file) {
  const image::View view(file);
  return view.holds(0, "MZ") || view.holds(0, "\x7f" "ELF");
}

Result<InstallerImage> readInstaller(std::span<const uint8_t> file, InstallerKind kind) {
  return kind == InstallerKind::windows ? readPeInstaller(file) : readElfInstaller(file);
}

Result<InstallerImage> readInstaller(std::span<const uint8_t> file) {
  // Whatever does not begin with "MZ" goes to the ELF reader, an empty file included, and gets its
  // refusal from there.
  return readInstaller(file, image::View(file).holds(0, "MZ") ? InstallerKind::windows : InstallerKind::linux);
}

Result<void> checkPayloadFits(std::span<const uint8_t> base, InstallerKind kind, uint64_t payloadSize) {
  // The null pointer asks for the checks alone. `planned` then carries no image worth keeping, so
  // only its error is passed on.
  auto planned = kind == InstallerKind::windows ? peWithAddedPayload(base, payloadSize, nullptr)
                                                : elfWithAddedPayload(base, payloadSize, nullptr);
  if (!planned) return planned.error();
  return success();
}

Result<std::vector<uint8_t>> installerWithPayload(std::span<const uint8_t> base, InstallerKind kind,
                                                  std::span<const uint8_t> payload, const Translation& given) {
  if (kind == InstallerKind::windows) return peWithAddedPayload(base, payload.size(), &payload, given);
  auto read = readElfInstaller(base);
  if (!read) return read.error();
  return elfWithAddedPayload(base, payload.size(), &payload, mergedTranslation(read->translation, given));
}

Result<std::vector<uint8_t>> programWithTranslation(std::span<const uint8_t> program, InstallerKind kind,
                                                    const Translation& given) {
  if (kind == InstallerKind::windows) return peWithTranslation(program, given);
  return std::vector<uint8_t>(program.begin(), program.end());
}

Result<std::vector<uint8_t>> installerWithoutPayload(std::span<const uint8_t> file, InstallerKind kind) {
  return kind == InstallerKind::windows ? peWithoutAddedPayload(file) : elfWithoutAddedPayload(file);
}

}  // namespace quillmere
