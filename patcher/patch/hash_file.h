#pragma once

#include <string>

#include "patcher/patch/progress.h"
#include "patcher/platform/file_system.h"
#include "patcher/platform/sha256.h"

namespace quillmere {

// The SHA-256 of the file's whole content, read sequentially through a fixed 1 MiB
// buffer (constant memory whatever the size). Open and read errors pass unchanged;
// the file is closed on every way out. `progress`, when given, hears of each chunk
// against the file's size (a size that cannot be read only means no progress).
Result<Digest> hashFile(FileSystem& fileSystem, const std::string& path,
                        const ProgressCallback& progress = {});
// The same for a file the caller keeps open, to act on it afterwards knowing that it
// is the file whose digest it holds (ReadableFile::identity()). Read errors pass
// unchanged.
Result<Digest> hashOpenFile(ReadableFile& file, const ProgressCallback& progress = {});

}  // namespace quillmere
