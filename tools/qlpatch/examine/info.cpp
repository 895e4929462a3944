#include "tools/qlpatch/examine/info.h"

#include <vector>

#include "patcher/patch/bundle.h"
#include "tools/qlpatch/check/patch_body.h"
#include "tools/qlpatch/common/label_text.h"
#include "tools/qlpatch/installer/payload_file.h"

namespace quillmere {
namespace {

// The header's lines, then the body's: a damaged body is told after what its header says.
Result<void> describe(const PatchHeader& header, LineWriter& out) {
  for (const std::string& line : describeHeader(header)) out.writeLine(line);
  auto body = describeBody(header);
  if (!body) return body.error();
  for (const std::string& line : *body) out.writeLine(line);
  return success();
}

// The earlier translations a bundle updates, each under its label, with the French
// release it is updated from; nothing without any.
void describeEarlierTranslations(const Payload& payload, LineWriter& out) {
  if (payload.earlier.empty()) return;
  out.writeLine("traducciones anteriores que actualiza: " + std::to_string(payload.earlier.size()));
  for (const EarlierTranslation& translation : payload.earlier) {
    const PatchEntry* release = payload.releaseFrom(translation.frenchHash);
    out.writeLine("== " + translation.label + " (de " + release->label + ")");
    out.writeLine("español: " + hexDigest(translation.spanishHash) + " " + std::to_string(translation.spanishSize) +
                  " bytes");
    out.writeLine("francés: " + hexDigest(translation.frenchHash));
  }
}

}  // namespace

Result<void> info(FileSystem& files, const std::string& patchPath, LineWriter& out) {
  std::optional<InstallerFile> installer;
  auto payload = readPayloadFile(files, patchPath, &installer);
  if (!payload) return payload.error();
  // The file itself, as players download it: what to publish once it is signed.
  if (installer) {
    out.writeLine("instalador " + kindName(installer->kind) + ": " + patchPath);
    out.writeLine("tamaño: " + std::to_string(installer->size) + " bytes");
    out.writeLine("SHA-256: " + hexDigest(installer->digest));
    for (const std::string& line : describeTranslation(installer->translation)) out.writeLine(line);
  }
  auto read = readPayload(*payload, DamageReport::withWhatIsWrong);
  if (!read) return read.error();
  const std::vector<PatchEntry>* releases = &read->releases;
  const bool bundle = !releases->front().label.empty();
  if (bundle) {
    out.writeLine("paquete de " + std::to_string(releases->size()) + (releases->size() == 1 ? " versión" : " versiones"));
  }
  for (const PatchEntry& release : *releases) {
    // A label that would not show as itself (in a bundle made before it was refused)
    // is shown escaped.
    const std::string label = checkLabel(release.label).ok() ? release.label : shownEscaped(release.label);
    if (bundle) out.writeLine("== " + label);
    if (auto described = describe(release.header, out); !described) {
      return bundle ? Error::wrap(shownEscaped(release.label), described.error()) : described.error();
    }
  }
  describeEarlierTranslations(*read, out);
  return success();
}

}  // namespace quillmere
