/*
 * Guards the tool's inputs and outputs. For a patch, readPatchFile() works out from the magic and
 * the declared lengths how far the file may reach before reading it whole, and checkPatchBody()
 * later walks the body of the parsed header with the reader for its version. For an output,
 * checkOutputIsNoInput() must pass before writeInPlaceOf() runs, as both derive the same temporary
 * name. Label checks and message escaping share one UTF-8 decoder and one set of character
 * classes, so a refused label can be quoted in its own error. No state is kept between calls.
 */
#include "tools/qlpatch/patch_checks.h"

#include <algorithm>
#include <cstdio>

#include "patcher/patch/container.h"
#include "patcher/patch/operation_reader.h"
#include "tools/qlpatch/patch2_info.h"

namespace quillmere {
namespace {

// Exactly `length` bytes at `offset`, or errPatchDamaged() when the file ends first.
Result<Bytes> readRange(ReadableFile& file, uint64_t offset, uint64_t length) {
  // The buffer is allocated in full before the first read, so the caller must bound `length`
  // first: the callers here pass 2, 4, 8 or at most the file's size.
  Bytes bytes(static_cast<size_t>(length));
  // A read may return fewer bytes than asked, so each round goes on from `done`. A length of 0
  // reads nothing and gives empty bytes.
  for (size_t done = 0; done < bytes.size();) {
    auto n = file.readAt(offset + done, std::span<uint8_t>(bytes).subspan(done));
    if (!n) return n.error();
    // Without this exit a file that ends early would keep the loop going for ever.
    if (*n == 0) return errPatchDamaged();
    done += *n;
  }
  return bytes;
}

// `width` must be at most 8, or the leading bytes are shifted out of the result. The bytes 01 02
// give 0x0102, 258.
Result<uint64_t> readBigEndian(ReadableFile& file, uint64_t offset, size_t width) {
  auto bytes = readRange(file, offset, width);
  if (!bytes) return bytes.error();
  uint64_t value = 0;
  for (const uint8_t b : *bytes) value = (value << 8) | b;
  return value;
}

// Where a bundle's last entry ends (with `withEarlier`, its last earlier translation),
// by its declared lengths, each checked against the file's size before the next is
// read.
Result<uint64_t> bundleExtent(ReadableFile& file, uint64_t fileSize, bool withEarlier) {
  auto count = readBigEndian(file, bundleMagic.size(), 4);
  if (!count) return count.error();
  uint64_t offset = bundleHeaderSize;
  // The count needs no limit of its own: each round moves at least 10 bytes on, so a false count
  // soon runs into the end of the file.
  for (uint64_t i = 0; i < *count; ++i) {
    auto labelSize = readBigEndian(file, offset, 2);
    if (!labelSize) return labelSize.error();
    offset += 2 + *labelSize;
    if (offset > fileSize) return errPatchDamaged();
    auto containerSize = readBigEndian(file, offset, 8);
    if (!containerSize) return containerSize.error();
    offset += 8;
    // Compared by subtraction because `offset + *containerSize` could wrap round for a length near
    // 2^64. The eight bytes just read lie inside the file, so the difference does not wrap either.
    if (*containerSize > fileSize - offset) return errPatchDamaged();
    offset += *containerSize;
  }
  // A bundle without earlier translations has no second count, so reading on would take its end
  // for damage.
  if (!withEarlier) return offset;
  auto earlierCount = readBigEndian(file, offset, 4);
  if (!earlierCount) return earlierCount.error();
  offset += 4;
  for (uint64_t i = 0; i < *earlierCount; ++i) {
    auto labelSize = readBigEndian(file, offset, 2);
    if (!labelSize) return labelSize.error();
    // Besides the label's own bytes, an entry takes 74: for the three-byte label "1.0" the offset
    // moves by 77.
    offset += 2 + *labelSize + 32 + 8 + 32;  // the label, the Spanish digest and size, the French digest
    if (offset > fileSize) return errPatchDamaged();
  }
  return offset;
}

// One code point of UTF-8 text, or a byte that does not begin one (`valid` false).
struct CodePoint {
  // For an invalid byte this holds the byte itself, which lets shownEscaped() print it.
  char32_t value = 0;
  // It stays 1 for an invalid byte, so a scan resumes at the very next byte and always moves
  // forward.
  size_t length = 1;
  bool valid = false;
};

// `at` must be inside `text`. For "é", C3 A9, the lead gives 3 and the second byte 0x29, so the
// value is 3 << 6 | 0x29 = 0xE9.
CodePoint decodeAt(std::string_view text, size_t at) {
  const auto byte = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
  const uint8_t lead = byte(at);
  CodePoint invalid{lead, 1, false};
  if (lead < 0x80) return CodePoint{lead, 1, true};
  size_t length = 0;
  char32_t value = 0;
  char32_t smallest = 0;
  if ((lead & 0xE0) == 0xC0) {
    length = 2, value = lead & 0x1F, smallest = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, value = lead & 0x0F, smallest = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, value = lead & 0x07, smallest = 0x10000;
  } else {
    return invalid;
  }
  if (at + length > text.size()) return invalid;
  for (size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return invalid;
    value = value << 6 | (byte(at + i) & 0x3F);
  }
  // `smallest` refuses a code point written in more bytes than it needs: C0 AF would decode to
  // 0x2F, below 0x80. Surrogates and values past U+10FFFF are not valid UTF-8 either.
  if (value < smallest || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return invalid;
  return CodePoint{value, length, true};
}

bool isZeroWidth(char32_t c) {
  return (c >= 0x200B && c <= 0x200D) || (c >= 0x2060 && c <= 0x2064) || c == 0xFEFF || c == 0x00AD ||
         c == 0x180E;
}

bool isDirectionControl(char32_t c) {
  return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

// The mask drops the plane and the lowest bit, so the last two code points of every plane match:
// 0x1FFFE & 0xFFFE is 0xFFFE.
bool isNonCharacter(char32_t c) { return (c >= 0xFDD0 && c <= 0xFDEF) || (c & 0xFFFE) == 0xFFFE; }

// White space, and the letters that show as nothing but space (Hangul fillers, the
// blank Braille pattern).
bool isBlank(char32_t c) {
  return c == 0x20 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 ||
         c == 0x202F || c == 0x205F || c == 0x3000 || c == 0x115F || c == 0x1160 || c == 0x3164 || c == 0xFFA0 ||
         c == 0x2800;
}

bool showsAsItself(char32_t c) {
  if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return false;
  // This must come before isBlank(), which counts U+0020 as blank too.
  if (c == 0x20) return true;
  return !isBlank(c) && !isZeroWidth(c) && !isDirectionControl(c) && !isNonCharacter(c);
}

// "1b" for a byte, "202E" for a code point, as they are usually written.
std::string hex(char32_t value, int digits, bool upper) {
  // `digits` is a least width, so U+1FFFE still prints all five digits. With the widths used here,
  // 2 and 4, the text is at most eight digits and its terminator.
  char text[16];
  std::snprintf(text, sizeof text, upper ? "%0*X" : "%0*x", digits, static_cast<unsigned>(value));
  return text;
}

}  // namespace

Result<StreamCounts> countOperations(std::span<const uint8_t> body) {
  OperationReader reader(body);
  StreamCounts counts;
  for (;;) {
    auto operation = reader.next();
    if (!operation) return operation.error();
    if (operation->code == opEnd) break;
    if (operation->code == opCopy) {
      ++counts.copies;
      counts.copiedBytes += operation->length;
    } else {
      // Any code but the two above counts as an insert. Its bytes lie in the stream itself, so
      // they must be skipped before next() can find the following operation; a copy carries none.
      if (auto skipped = reader.skip(operation->length); !skipped) return skipped.error();
      ++counts.inserts;
      counts.insertedBytes += operation->length;
    }
  }
  counts.decompressedSize = reader.position();
  // The installer stops at opEnd; the rest, and the checksum after it, must be sound too.
  auto left = reader.readToEnd();
  if (!left) return left.error();
  if (*left > 0) return Error("hay " + std::to_string(*left) + " bytes tras opEnd");
  // Asked only after readToEnd() has brought the reader to the end of the zlib stream.
  if (const uint64_t after = reader.compressedBytesAfterEnd(); after > 0) {
    return Error("hay " + std::to_string(after) + " bytes tras el final del flujo zlib");
  }
  return counts;
}

Result<void> checkPatchBody(const PatchHeader& header) {
  if (header.version == 2) {
    // This error already opens with the damage message, so it passes unwrapped, while the
    // version-1 error below gets that opening here.
    auto counts = countOperations2(header);
    if (!counts) return counts.error();
    return success();
  }
  auto counts = countOperations(header.body);
  if (!counts) return Error::wrap(errPatchDamaged().message(), counts.error());
  return success();
}

Result<Bytes> readPatchFile(FileSystem& files, const std::string& path) {
  auto opened = files.openForReading(path);
  if (!opened) return opened.error();
  ReadableFile& file = **opened;
  auto size = file.size();
  if (!size) return size.error();
  // A file shorter than a magic is read as far as it goes, so "hola" yields four bytes and an
  // empty file none.
  auto magic = readRange(file, 0, std::min<uint64_t>(*size, containerMagic.size()));
  if (!magic) return magic.error();
  // What there is of the first eight bytes is the start of a magic.
  const auto begins = [&](std::string_view known) {
    // Only the bytes read are compared, so "QLPAT" matches the container magic here. An empty file
    // matches every magic, and the length test below then refuses it.
    return std::equal(magic->begin(), magic->end(), known.begin(),
                      known.begin() + static_cast<ptrdiff_t>(magic->size()));
  };
  // (Version 2 containers are patches too; the message names the first magics, as it
  // always has.)
  if (!begins(containerMagic) && !begins(containerMagic2) && !begins(bundleMagic) && !begins(bundleWithEarlierMagic)) {
    return Error::wrap(errPatchDamaged().message(), Error("no empieza por \"QLPATCH1\" ni por \"QLBUNDL1\""));
  }
  if (magic->size() < containerMagic.size()) return errPatchDamaged();  // a magic cut short
  uint64_t extent = *size;
  if (begins(bundleMagic) || begins(bundleWithEarlierMagic)) {
    auto end = bundleExtent(file, *size, begins(bundleWithEarlierMagic));
    if (!end) return end.error();
    if (*end != *size) return errPatchDamaged();  // bytes after the last entry
    extent = *end;
  }
  // The read starts again at 0, so the result includes the magic and the lengths already looked
  // at.
  return readRange(file, 0, extent);
}

std::string temporaryPathOf(const std::string& outputPath) { return outputPath + ".parcial"; }

Result<void> checkOutputIsNoInput(FileSystem& files, const std::string& outputPath,
                                  std::span<const NamedInput> inputs) {
  const std::string temporaryPath = temporaryPathOf(outputPath);
  // Both names matter: the temporary one is written first, and the rename then replaces whatever
  // has the output's name.
  for (const NamedInput& input : inputs) {
    if (outputPath == input.path || files.isSameFile(outputPath, input.path)) {
      return Error(outputPath + " es " + input.role);
    }
    if (temporaryPath == input.path || files.isSameFile(temporaryPath, input.path)) {
      return Error(temporaryPath + ", el nombre temporal de " + outputPath + ", es " + input.role);
    }
  }
  return success();
}

Result<void> writeInPlaceOf(FileSystem& files, const std::string& outputPath,
                            const std::function<Result<void>(const std::string& temporaryPath)>& write) {
  const std::string temporaryPath = temporaryPathOf(outputPath);
  // A failed removal is ignored, so that the caller learns of the error that caused it.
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

std::string shownEscaped(std::string_view text) {
  std::string shown = "\"";
  for (size_t at = 0; at < text.size();) {
    const CodePoint c = decodeAt(text, at);
    if (!c.valid || c.value < 0x20 || c.value == 0x7F) {
      shown += "\\x" + hex(c.value, 2, false);
    } else if (!showsAsItself(c.value)) {
      shown += "\\u{" + hex(c.value, 4, true) + "}";
    } else {
      // Backslashes and quotes are copied as they are, which keeps a Windows path legible.
      shown.append(text.substr(at, c.length));
    }
    at += c.length;
  }
  return shown + "\"";
}

Result<void> checkLabel(std::string_view label) {
  if (label.empty()) return Error("la etiqueta está vacía");
  if (label.size() > maxLabelSize) {
    return Error("la etiqueta tiene más de " + std::to_string(maxLabelSize) + " bytes");
  }
  const std::string shown = shownEscaped(label);
  // This comes before the loop, which does not look at `valid` and relies on the label being sound
  // UTF-8.
  if (!isValidLabel(label)) return Error("la etiqueta debe ser texto UTF-8 de una sola línea: " + shown);
  bool blank = true;
  for (size_t at = 0; at < label.size();) {
    const CodePoint c = decodeAt(label, at);
    const std::string named = " (U+" + hex(c.value, 4, true) + "): ";
    // Tested before blankness is decided, so a lone U+200D is reported as invisible and not as
    // blank.
    if (isZeroWidth(c.value)) return Error("la etiqueta lleva un carácter invisible" + named + shown);
    if (isDirectionControl(c.value)) {
      return Error("la etiqueta lleva un carácter que cambia el sentido del texto" + named + shown);
    }
    if (isNonCharacter(c.value)) return Error("la etiqueta lleva un código que no es un carácter" + named + shown);
    // One character that is not blank settles it for the whole label; spaces among visible text
    // are accepted.
    blank = blank && isBlank(c.value);
    at += c.length;
  }
  if (blank) return Error("la etiqueta está en blanco: " + shown);
  return success();
}

Result<void> checkReleasesAgree(const std::string& earlierName, const PatchEntry& earlier,
                                const std::string& laterName, const PatchEntry& later) {
  // The first conflict found gives the message. Two releases may share a Spanish digest, which is
  // not compared here.
  if (later.header.fromHash == earlier.header.fromHash) {
    return Error(laterName + ": es para la misma versión francesa que " + earlierName);
  }
  if (later.label == earlier.label) return Error(laterName + ": tiene la misma etiqueta que " + earlierName);
  if (later.header.fromHash == earlier.header.toHash) {
    return Error(laterName + ": su versión francesa es la versión española de " + earlierName);
  }
  if (later.header.toHash == earlier.header.fromHash) {
    return Error(laterName + ": su versión española es la versión francesa de " + earlierName);
  }
  return success();
}

}  // namespace quillmere
