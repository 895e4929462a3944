// The two files a patch is made from, read whole into memory once. The patch is made
// from, and checked against, exactly the bytes read, whatever another program does to
// the files meanwhile: a file mapped instead would end the process with a bus error
// when cut short, and would change under the differ's feet when rewritten. Once the
// patch is checked, each file is read again to confirm it still holds those bytes.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "patcher/platform/file_system.h"
#include "patcher/platform/sha256.h"
#include "tools/qlpatch/common/output_file.h"

namespace quillmere {

// A file's content as it was read.
class InputSnapshot {
 public:
  std::span<const uint8_t> bytes() const {
    return {memory_.get(), size_};
  }

 private:
  friend Result<InputSnapshot> readSnapshot(FileSystem& files, const NamedInput& input);
  std::unique_ptr<uint8_t[]> memory_;
  size_t size_ = 0;
};

// "el archivo francés, PATH, ha cambiado mientras se leía; vuelve a intentarlo", of
// ErrorKind::changed.
Error errInputChanged(const NamedInput& input);

// Reads the regular file at input.path whole through `files`, up to the size it has
// when opened, and then makes sure it ends there. Errors: open and read errors
// unchanged; errInputChanged() when the file ends before that size or goes on past it;
// "no hay memoria suficiente..." is the caller's (std::bad_alloc) when it cannot be held.
Result<InputSnapshot> readSnapshot(FileSystem& files, const NamedInput& input);

// What the installer will find for an input: its SHA-256 and size, read through the
// file system.
struct InputOnDisk {
  Digest digest{};
  uint64_t size = 0;
};

// Reads the file at input.path again, comparing it with `snapshot` byte by byte as it
// comes, and hashing it when `hash` says so (the digest is all zeros otherwise). The
// bytes themselves, not the size, identity and modification time: a program that
// writes into the file within one tick of the file system's clock, or that puts the
// old time back (a copy that keeps times), leaves those as they were.
// Errors: errInputChanged() when it differs from `snapshot` in size or content, or
// when nothing lies under its name any more; other open and read errors unchanged.
enum class HashAgain { no, yes };
Result<InputOnDisk> confirmUnchanged(FileSystem& files, const NamedInput& input,
                                     std::span<const uint8_t> snapshot, HashAgain hash);

}  // namespace quillmere
