// The payload a file holds, whatever kind of file it is.
#pragma once

#include <optional>
#include <string>

#include "patcher/platform/file_system.h"
#include "patcher/platform/sha256.h"
#include "tools/qlpatch/installer/installer_image.h"

namespace quillmere {

// The payload bytes of the file at `path`: the payload an installer carries (Windows
// or Linux, told by the file's first bytes; the added one, else the one built into
// it), or else a patch or a bundle as readPatchFile() reads it, failing as it does.
// Fails as the read does, or, for an executable that is not one of this project's
// installers, with the reason, led by the quoted path. Whether the bytes are a sound
// payload is parsePayload()'s to tell.
// When the file is an installer and `installer` is given, it is told the file's kind,
// size and SHA-256 (the bytes read, as a signature leaves them) and the translation's
// version and team it carries; else it is left empty.
struct InstallerFile {
  InstallerKind kind = InstallerKind::windows;
  uint64_t size = 0;
  Digest digest{};
  Translation translation;
};
Result<Bytes> readPayloadFile(FileSystem& files, const std::string& path,
                              std::optional<InstallerFile>* installer = nullptr);

}  // namespace quillmere
