// Reading a patch or bundle that a translator gives the tool, no further than its
// format reaches.
#pragma once

#include <string>

#include "patcher/patch/bundle.h"
#include "patcher/platform/file_system.h"

namespace quillmere {

// The bytes of the patch at `path`, a container or a bundle, read no further than its
// format reaches: the first eight bytes are read alone, and a file that begins with
// no magic (QLPATCH1, QLPATCH2, QLBUNDL1, QLBUNDL2) fails with errPatchDamaged() and
// "no empieza por "QLPATCH1" ni por "QLBUNDL1"" (the file name is the caller's to add);
// a container is read to its end; a bundle (QLBUNDL1, or QLBUNDL2 with its earlier
// translations) as far as its declared lengths reach, each checked against the file's
// size before it is used (errPatchDamaged() when one runs past the end, or when bytes
// follow the last entry or earlier translation). File errors pass unchanged. Whether
// the bytes read are a sound payload is parsePayload()'s to tell.
Result<Bytes> readPatchFile(FileSystem& files, const std::string& path);

}  // namespace quillmere
