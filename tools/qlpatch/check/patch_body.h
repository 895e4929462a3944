// What the tool reads of a container, whatever its version: the one place that
// chooses between format1's walk and format2's.
#pragma once

#include <string>
#include <vector>

#include "patcher/patch/container.h"

namespace quillmere {

// The first lines `info` prints for a container: its version (from version 2 on), the
// header's digests and sizes, and the body's size.
std::vector<std::string> describeHeader(const PatchHeader& header);

// The lines `info` prints after them: what the walk of the body's version counted. The
// whole body is read as the engine would, to every stream's end; when it is not
// sound, errPatchDamaged() with what is wrong (format1::walk(), format2::walk()).
Result<std::vector<std::string>> describeBody(const PatchHeader& header);

// describeBody()'s check alone: succeeds when the whole body is sound.
Result<void> checkPatchBody(const PatchHeader& header);

}  // namespace quillmere
