/*
 * Describes a parsed container in text and judges whether its body is sound. Header lines come
 * straight from the parsed fields, while body lines need a full walk by the version's own module;
 * the check is that same walk with its lines thrown away.
 */
#include "tools/qlpatch/check/patch_body.h"

#include "tools/qlpatch/format1/walk.h"
#include "tools/qlpatch/format2/walk.h"

namespace quillmere {

std::vector<std::string> describeHeader(const PatchHeader& header) {
  std::vector<std::string> lines;
  // Version-1 patches print as they always have, with no version line.
  if (header.version != FormatVersion::one) {
    lines.push_back("formato: " + std::to_string(static_cast<int>(header.version)));
  }
  lines.push_back("origen:  " + hexDigest(header.fromHash) + " " + std::to_string(header.fromSize) + " bytes");
  lines.push_back("destino: " + hexDigest(header.toHash) + " " + std::to_string(header.toSize) + " bytes");
  lines.push_back("cuerpo comprimido: " + std::to_string(header.body.size()) + " bytes");
  return lines;
}

Result<std::vector<std::string>> describeBody(const PatchHeader& header) {
  switch (header.version) {
    case FormatVersion::one: {
      auto counts = format1::walk(header);
      if (!counts) return counts.error();
      return format1::describe(*counts);
    }
    case FormatVersion::two: {
      auto counts = format2::walk(header);
      if (!counts) return counts.error();
      return format2::describe(*counts);
    }
  }
  // Reached only when `version` holds neither value; such a header counts as damaged.
  return errPatchDamaged();
}

Result<void> checkPatchBody(const PatchHeader& header) {
  // Sharing the walk keeps the two from disagreeing: a body is refused here exactly when
  // describeBody() fails.
  auto described = describeBody(header);
  if (!described) return described.error();
  return success();
}

}  // namespace quillmere
