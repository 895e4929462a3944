#pragma once

#include <string>

#include "patcher/platform/file_system.h"
#include "patcher/platform/sha256.h"

namespace quillmere {

// The SHA-256 of the file's whole content, read sequentially through a fixed 1 MiB
// buffer (constant memory whatever the size). Open and read errors pass unchanged;
// the file is closed on every way out.
Result<Digest> hashFile(FileSystem& fileSystem, const std::string& path);

}  // namespace quillmere
