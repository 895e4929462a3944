/*
 * Shows translators' text without letting any of it hide, and judges whether a label is fit for
 * players to see. The escaping, the label check and the warning about garbled text walk the text
 * with the same decoder, one code point at a time, and differ in what they do with the classes of
 * characters defined here. checkLabel() refuses a label, while the warnings only return a message.
 */
#include "tools/qlpatch/common/label_text.h"

#include <cstdio>

#include "patcher/patch/bundle.h"

namespace quillmere {
namespace {

// One code point of UTF-8 text, or a byte that does not begin one (`valid` false).
struct CodePoint {
  // For an invalid byte this is the byte itself, which shownEscaped() prints as "\xff".
  char32_t value = 0;
  // At least 1 even when invalid, so a walk that adds it moves on and ends.
  size_t length = 1;
  bool valid = false;
};

// `at` must lie inside the text. "ó", bytes C3 B3, gives 3 from the lead, then 3 << 6 | 0x33 =
// 0xF3, length 2.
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
    // A continuation byte with no lead before it, or a lead from 0xF8 up.
    return invalid;
  }
  if (at + length > text.size()) return invalid;
  for (size_t i = 1; i < length; ++i) {
    // Only the lead is given up; the bytes after it are decoded afresh, so a good character
    // following a broken one survives.
    if ((byte(at + i) & 0xC0) != 0x80) return invalid;
    value = value << 6 | (byte(at + i) & 0x3F);
  }
  // Refuses overlong forms (C0 80 would give 0, below 0x80), values past the last code point (F4
  // 90 80 80 gives 0x110000) and surrogates.
  if (value < smallest || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return invalid;
  return CodePoint{value, length, true};
}

bool isZeroWidth(char32_t c) {
  // U+2061 to U+2064, the soft hyphen U+00AD and U+180E count too, so checkLabel() refuses them as
  // well.
  return (c >= 0x200B && c <= 0x200D) || (c >= 0x2060 && c <= 0x2064) || c == 0xFEFF || c == 0x00AD ||
         c == 0x180E;
}

bool isDirectionControl(char32_t c) {
  return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

// The mask ignores the plane, so U+1FFFE and U+1FFFF match just as U+FFFE does.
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
  // Must come before the isBlank() test, which counts the plain space as blank.
  if (c == 0x20) return true;
  return !isBlank(c) && !isZeroWidth(c) && !isDirectionControl(c) && !isNonCharacter(c);
}

// "1b" for a byte, "202E" for a code point, as they are usually written.
std::string hex(char32_t value, int digits, bool upper) {
  // `digits` is a minimum: U+1F600 takes five. Eight digits and the terminator are the most 32
  // bits need.
  char text[16];
  std::snprintf(text, sizeof text, upper ? "%0*X" : "%0*x", digits, static_cast<unsigned>(value));
  return text;
}

}  // namespace

std::string shownEscaped(std::string_view text) {
  std::string shown = "\"";
  for (size_t at = 0; at < text.size();) {
    const CodePoint c = decodeAt(text, at);
    if (!c.valid || c.value < 0x20 || c.value == 0x7F) {
      shown += "\\x" + hex(c.value, 2, false);
    } else if (!showsAsItself(c.value)) {
      shown += "\\u{" + hex(c.value, 4, true) + "}";
    } else {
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
  // Comes before the walk, which relies on each code point being valid.
  if (!isValidLabel(label)) return Error("la etiqueta debe ser texto UTF-8 de una sola línea: " + shown);
  bool blank = true;
  for (size_t at = 0; at < label.size();) {
    const CodePoint c = decodeAt(label, at);
    const std::string named = " (U+" + hex(c.value, 4, true) + "): ";
    if (isZeroWidth(c.value)) return Error("la etiqueta lleva un carácter invisible" + named + shown);
    if (isDirectionControl(c.value)) {
      return Error("la etiqueta lleva un carácter que cambia el sentido del texto" + named + shown);
    }
    if (isNonCharacter(c.value)) return Error("la etiqueta lleva un código que no es un carácter" + named + shown);
    // A single character that is not blank clears this for good: "a " passes, while U+00A0 and a
    // space together fail.
    blank = blank && isBlank(c.value);
    at += c.length;
  }
  if (blank) return Error("la etiqueta está en blanco: " + shown);
  return success();
}

std::optional<std::string> garbledLabelWarning(std::string_view label) {
  return garbledTextWarning("la etiqueta", "la", label);
}

std::optional<std::string> garbledTextWarning(std::string_view what, std::string_view it, std::string_view text) {
  bool garbled = false;
  char32_t previous = 0;
  // Stops at the first sign of garbling; one is enough to warn.
  for (size_t at = 0; at < text.size() && !garbled;) {
    const CodePoint c = decodeAt(text, at);
    // UTF-8 read in an OEM code page (850, 437) gives box-drawing and block characters
    // ("ó" becomes "├│"); read in the ANSI one (1252), "Ã" or "Â" before another
    // non-ASCII character ("ó" becomes "Ã³").
    garbled = (c.value >= 0x2500 && c.value <= 0x259F) ||
              ((previous == 0xC3 || previous == 0xC2) && c.valid && c.value >= 0x80);
    // An invalid byte resets the pair. "SÃO" raises no warning, because the "O" after "Ã" is below
    // 0x80.
    previous = c.valid ? c.value : 0;
    at += c.length;
  }
  if (!garbled) return std::nullopt;
  return "aviso: " + std::string(what) + " " + shownEscaped(text) +
         " parece texto UTF-8 leído con otra página de códigos (un .bat guardado como UTF-8) y los jugadores " +
         std::string(it) +
         " verán así; escribe chcp 65001 al principio del .bat, o guárdalo como ANSI, y vuelve a hacerlo";
}

}  // namespace quillmere
