#include "tools/qlpatch/examine/apply_patch.h"

#include <algorithm>

#include "patcher/main/messages.h"
#include "patcher/patch/apply.h"
#include "patcher/patch/bundle.h"
#include "patcher/patch/hash_file.h"
#include "tools/qlpatch/check/patch_body.h"
#include "tools/qlpatch/common/label_text.h"
#include "tools/qlpatch/common/output_file.h"
#include "tools/qlpatch/common/patch_file.h"

namespace quillmere {

Result<void> applyPatch(FileSystem& files, const std::string& frenchPath, const std::string& patchPath,
                        const std::string& outputPath, LineWriter& out) {
  const NamedInput inputs[] = {{frenchPath, "el archivo francés"}, {patchPath, "el parche"}};
  if (auto refused = checkOutputIsNoInput(files, outputPath, inputs); !refused) return refused.error();
  auto payload = readPatchFile(files, patchPath);
  if (!payload) return payload.error();
  auto releases = parsePayload(*payload, DamageReport::withWhatIsWrong);
  if (!releases) return releases.error();
  auto french = hashFile(files, frenchPath);
  if (!french) return french.error();
  auto release = std::find_if(releases->begin(), releases->end(), [&](const PatchEntry& entry) {
    return entry.header.fromHash == *french;
  });
  if (release == releases->end()) {
    return Error("el archivo francés no es la versión para la que se hizo este parche" +
                 messages::digestLines(*releases, *french));
  }
  // The whole stream is read before anything is written: a damaged patch is told as
  // such, and not as whatever the rebuilding would have run into.
  if (auto counted = checkPatchBody(release->header); !counted) return counted.error();
  if (auto written = writeInPlaceOf(files, outputPath, [&](const std::string& temporaryPath) {
        return apply(files, frenchPath, temporaryPath, release->header);
      });
      !written) {
    return written.error();
  }
  // apply() has checked the file written by the digest and size the header names.
  const std::string& name = release->label;
  const std::string label = name.empty() ? "" : " (" + (checkLabel(name).ok() ? name : shownEscaped(name)) + ")";
  out.writeLine(outputPath + ": el archivo español" + label + ", " + std::to_string(release->header.toSize) +
                " bytes, comprobado por su SHA-256");
  return success();
}

}  // namespace quillmere
