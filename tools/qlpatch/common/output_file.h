// The files the tool writes: never in place of one of its inputs, and written beside
// their name, then renamed into place.
#pragma once

#include <functional>
#include <span>
#include <string>

#include "patcher/platform/file_system.h"

namespace quillmere {

// The name an output is written under before it is renamed into place.
std::string temporaryPathOf(const std::string& outputPath);

// An input of a command, and how a message names it ("el archivo francés").
struct NamedInput {
  std::string path;
  std::string role;
};

// Fails when `outputPath`, or the temporary name beside it, is one of `inputs`: the
// same text, or the same file however it is named (a link, another spelling):
// "SALIDA es el archivo francés", or "SALIDA.parcial, el nombre temporal de SALIDA,
// es el archivo francés".
Result<void> checkOutputIsNoInput(FileSystem& files, const std::string& outputPath,
                                  std::span<const NamedInput> inputs);

// `write` makes the file under temporaryPathOf(outputPath), which is then renamed into
// place: a failure leaves no part of a file under its name, nor spoils a file that was
// there; the temporary file is removed. Errors: `write`'s, or the rename's, unchanged.
// The caller has made sure (checkOutputIsNoInput) that neither name is an input.
Result<void> writeInPlaceOf(FileSystem& files, const std::string& outputPath,
                            const std::function<Result<void>(const std::string& temporaryPath)>& write);

}  // namespace quillmere
