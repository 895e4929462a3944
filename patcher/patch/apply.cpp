#include "patcher/patch/apply.h"

#include "patcher/patch/format1/interpreter.h"
#include "patcher/patch/format2/interpreter.h"
#include "patcher/patch/hashing_sink.h"
#include "patcher/patch/source_window.h"

namespace quillmere {

Result<void> apply(FileSystem& fileSystem, const std::string& sourcePath,
                   const std::string& outputPath, PatchHeader header,
                   const ProgressCallback& progress, OutputState* state,
                   std::optional<FileIdentity>* identity) {
  // Declared in opening order, so scope closes them in reverse: the decompressor,
  // then the output, then the source.
  auto source = fileSystem.openForReading(sourcePath);
  if (!source) return source.error();
  // A version-2 body is checked against the header's source size: a header that does
  // not give the source's real size cannot be the patch for it.
  if (header.version == FormatVersion::two) {
    auto sourceSize = (*source)->size();
    if (!sourceSize) return sourceSize.error();
    if (*sourceSize != header.fromSize) return errPatchDamaged();
  }
  auto output = fileSystem.createInPlaceOf(outputPath);
  if (!output) return output.error();
  if (state != nullptr) *state = OutputState::created;
  if (identity != nullptr) *identity = (*output)->identity();
  SourceWindow window(**source);
  HashingSink sink(**output, progress, header.toSize);
  if (progress) progress(0, header.toSize);
  uint64_t written = 0;
  Result<void> ran = success();
  switch (header.version) {
    case FormatVersion::one:
      ran = format1::runOperations(header, window, sink, written);
      break;
    case FormatVersion::two:
      ran = format2::runOperations(header, window, sink, written);
      break;
  }
  if (!ran) return ran.error();
  if (auto flushed = sink.flush(); !flushed) return flushed.error();

  // The final check: the digest and the size must both match.
  if (sink.digest() != header.toHash || written != header.toSize) return errVerificationFailed();
  if (auto synced = (*output)->sync(); !synced) return synced.error();
  return (*output)->close();
}

}  // namespace quillmere
