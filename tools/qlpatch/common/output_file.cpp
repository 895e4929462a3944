/*
 * Guards a command's inputs against its own output, and brings an output to its final name only by
 * renaming a completed file. writeInPlaceOf() checks nothing about inputs, so
 * checkOutputIsNoInput() has to run before it.
 */
#include "tools/qlpatch/common/output_file.h"

namespace quillmere {

std::string temporaryPathOf(const std::string& outputPath) { return outputPath + ".parcial"; }

Result<void> checkOutputIsNoInput(FileSystem& files, const std::string& outputPath,
                                  std::span<const NamedInput> inputs) {
  const std::string temporaryPath = temporaryPathOf(outputPath);
  for (const NamedInput& input : inputs) {
    if (outputPath == input.path || files.isSameFile(outputPath, input.path)) {
      return Error(outputPath + " es " + input.role);
    }
    // The temporary name matters as much as the final one: `write` would overwrite an input there
    // before any rename.
    if (temporaryPath == input.path || files.isSameFile(temporaryPath, input.path)) {
      return Error(temporaryPath + ", el nombre temporal de " + outputPath + ", es " + input.role);
    }
  }
  return success();
}

Result<void> writeInPlaceOf(FileSystem& files, const std::string& outputPath,
                            const std::function<Result<void>(const std::string& temporaryPath)>& write) {
  const std::string temporaryPath = temporaryPathOf(outputPath);
  // The removal's own result is dropped, so that the caller learns why the writing failed.
  if (auto written = write(temporaryPath); !written) {
    (void)files.remove(temporaryPath);
    return written.error();
  }
  if (auto renamed = files.rename(temporaryPath, outputPath); !renamed) {
    (void)files.remove(temporaryPath);
    return renamed.error();
  }
  return success();
}

}  // namespace quillmere
