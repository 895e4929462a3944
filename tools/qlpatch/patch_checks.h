// What the translators' tool checks before it trusts a file it is given or writes
// one: patches read only as far as their format reaches and then read whole, outputs
// that never take the place of an input, labels that show as what they are.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "patcher/patch/bundle.h"
#include "patcher/platform/file_system.h"

namespace quillmere {

// What a sound operation stream holds.
struct StreamCounts {
  uint64_t copies = 0;
  uint64_t copiedBytes = 0;
  uint64_t inserts = 0;
  uint64_t insertedBytes = 0;
  uint64_t decompressedSize = 0;
};

// Walks the operation stream of `body` with the installer's own reader, without a
// source file, then reads the zlib stream on to its end. Fails, with the reader's
// error, where the installer would fail, and also where it would not look: a wrong
// Adler-32 ("zlib: invalid checksum"), "hay N bytes tras opEnd" inside the stream, or
// "hay N bytes tras el final del flujo zlib" after it. The caller calls the patch
// damaged.
Result<StreamCounts> countOperations(std::span<const uint8_t> body);

// The whole body of a container of either version, read as countOperations() reads a
// version-1 body and countOperations2() a version-2 one: fails with "este parche está
// dañado: <what is wrong>".
Result<void> checkPatchBody(const PatchHeader& header);

// The bytes of the patch at `path`, a container or a bundle, read no further than its
// format reaches: the first eight bytes are read alone, and a file that begins with
// no magic (QLPATCH1, QLPATCH2, QLBUNDL1, QLBUNDL2) fails with "no es un parche: no empieza por QLPATCH1 ni por QLBUNDL1"
// (the file name is the caller's to add); a container is read to its end; a bundle
// (QLBUNDL1, or QLBUNDL2 with its earlier translations) as far as its declared
// lengths reach, each checked against the file's size before it is used
// (errPatchDamaged() when one runs past the end, or when bytes follow the last
// entry or earlier translation). File errors pass unchanged. Whether the bytes read are a
// sound payload is parsePayload()'s to tell.
Result<Bytes> readPatchFile(FileSystem& files, const std::string& path);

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

// `text` as it may be shown in a message, in double quotes: printable characters as
// they are, and everything that would not show as itself escaped (a control byte as
// "\x1b", a byte that is not UTF-8 as "\xff", an invisible,
// direction-changing or non-character code point, or a space other than U+0020, as
// "\u{202E}").
std::string shownEscaped(std::string_view text);

// Fails when `label` would not show as what it is in the installer's list of
// releases: empty, longer than maxLabelSize bytes, not UTF-8 of one line
// (isValidLabel()), nothing but white space, or holding a zero-width character
// (U+200B to U+200D, U+2060, U+FEFF), a direction control (U+061C, U+200E, U+200F,
// U+202A to U+202E, U+2066 to U+2069) or a non-character (U+FDD0 to U+FDEF, U+xxFFFE,
// U+xxFFFF). The message shows the label escaped (shownEscaped()). The installer's
// reader is more lenient (isValidLabel() alone), so that every bundle made before
// still installs.
Result<void> checkLabel(std::string_view label);

// Fails when two releases cannot be in one bundle: the same label, the same French
// release, or one's French digest the other's Spanish digest (a French player would
// be told the translation is installed). `earlierName` and `laterName` name them as
// the arguments did.
Result<void> checkReleasesAgree(const std::string& earlierName, const PatchEntry& earlier,
                                const std::string& laterName, const PatchEntry& later);

}  // namespace quillmere
