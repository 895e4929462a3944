#include "tools/qlpatch/installer/payload_file.h"

#include "tools/qlpatch/common/patch_file.h"
#include "tools/qlpatch/installer/installer_image.h"

namespace quillmere {
namespace {

// Up to the first four bytes of the file at `path`: enough to tell an executable.
Result<Bytes> leadingBytes(FileSystem& files, const std::string& path) {
  auto opened = files.openForReading(path);
  if (!opened) return opened.error();
  Bytes leading(4);
  size_t filled = 0;
  // A read may give fewer bytes than asked, so it repeats until four are held or a read of 0 marks
  // the file's end.
  while (filled < leading.size()) {
    auto read = (*opened)->readAt(filled, std::span(leading).subspan(filled));
    if (!read) return read.error();
    if (*read == 0) break;
    filled += *read;
  }
  leading.resize(filled);
  return leading;
}

}  // namespace

Result<Bytes> readPayloadFile(FileSystem& files, const std::string& path, std::optional<InstallerFile>* installer) {
  if (installer) installer->reset();
  auto leading = leadingBytes(files, path);
  if (!leading) return leading.error();
  if (!looksLikeExecutable(*leading)) return readPatchFile(files, path);
  auto bytes = files.readWholeFile(path);
  if (!bytes) return bytes.error();
  auto image = readInstaller(*bytes);
  if (!image) return Error::wrap(quoted(path), image.error());
  if (installer) *installer = InstallerFile{image->kind, bytes->size(), sha256Of(*bytes), image->translation};
  return Bytes(image->payload.begin(), image->payload.end());
}

}  // namespace quillmere
