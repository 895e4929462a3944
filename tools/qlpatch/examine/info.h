// `qlpatch info PARCHE`: what a patch, a bundle or an installer's payload holds.
#pragma once

#include <string>

#include "patcher/platform/console.h"
#include "patcher/platform/file_system.h"

namespace quillmere {

// Prints, for the payload of the file at `patchPath` (readPayloadFile()), every
// release's header and what its body holds (describeHeader(), describeBody()), each
// under its label in a bundle, then the earlier translations it updates. Fails as the
// read does, or with the damaged body's error, led by the release's label in a bundle.
Result<void> info(FileSystem& files, const std::string& patchPath, LineWriter& out);

}  // namespace quillmere
