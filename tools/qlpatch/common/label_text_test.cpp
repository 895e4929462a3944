// Labels that would not show as themselves are refused, and text is shown escaped only
// where it would not show as itself.
#include "tools/qlpatch/common/label_text.h"

#include <gtest/gtest.h>

namespace quillmere {
namespace {

// Table-driven checks of three functions that deal with patch labels: checkLabel, shownEscaped and
// garbledLabelWarning. The first test pins which labels are refused and the exact Spanish message
// for each. The second pins the quoting and escaping those messages rely on, and the third the
// warning for UTF-8 text decoded with the wrong code page. The tests share no state and can run in
// any order.
TEST(LabelTextTest, LabelsThatDoNotShowAsThemselvesAreRefusedAndShownEscaped) {
  // A label made up of blanks alone is refused as blank, while U+00A0 between visible words
  // passes. A lone zero-width joiner counts as invisible, not blank.
  struct {
    const char* name;
    std::string label;
    std::string expected;  // empty: accepted
  } cases[] = {
      {"plain", "Steam 1.0.3", ""},
      {"accents and a non-breaking space inside", "GOG 1.0.3 (edición\u00a0coleccionista)", ""},
      {"another script", "Стим 1.0.3", ""},
      {"empty", "", "la etiqueta está vacía"},
      {"a lone space", " ", "la etiqueta está en blanco: \" \""},
      {"spaces of other kinds", "\u3000\u00a0 ", "la etiqueta está en blanco: \"\\u{3000}\\u{00A0} \""},
      {"a Hangul filler", "\u3164", "la etiqueta está en blanco: \"\\u{3164}\""},
      {"a zero-width space", "Steam\u200b", "la etiqueta lleva un carácter invisible (U+200B): \"Steam\\u{200B}\""},
      {"a zero-width joiner alone", "\u200d", "la etiqueta lleva un carácter invisible (U+200D): \"\\u{200D}\""},
      {"a word joiner", "St\u2060eam", "la etiqueta lleva un carácter invisible (U+2060): \"St\\u{2060}eam\""},
      {"a byte-order mark", "\ufeffSteam", "la etiqueta lleva un carácter invisible (U+FEFF): \"\\u{FEFF}Steam\""},
      {"a right-to-left override", "Steam \u202e3.0.1",
       "la etiqueta lleva un carácter que cambia el sentido del texto (U+202E): \"Steam \\u{202E}3.0.1\""},
      {"a right-to-left mark", "\u200fGOG",
       "la etiqueta lleva un carácter que cambia el sentido del texto (U+200F): \"\\u{200F}GOG\""},
      {"an isolate", "GOG \u2067x\u2069",
       "la etiqueta lleva un carácter que cambia el sentido del texto (U+2067): \"GOG \\u{2067}x\\u{2069}\""},
      {"an Arabic letter mark", "GOG\u061c",
       "la etiqueta lleva un carácter que cambia el sentido del texto (U+061C): \"GOG\\u{061C}\""},
      {"a non-character", "GOG\ufdd0", "la etiqueta lleva un código que no es un carácter (U+FDD0): \"GOG\\u{FDD0}\""},
      {"U+FFFE", "GOG\uffff", "la etiqueta lleva un código que no es un carácter (U+FFFF): \"GOG\\u{FFFF}\""},
      {"a non-character of another plane", "GOG\U0001FFFE",
       "la etiqueta lleva un código que no es un carácter (U+1FFFE): \"GOG\\u{1FFFE}\""},
      {"an escape sequence", "Steam\x1b[31m",
       "la etiqueta debe ser texto UTF-8 de una sola línea: \"Steam\\x1b[31m\""},
      {"a line break", "Steam\n1.0.3", "la etiqueta debe ser texto UTF-8 de una sola línea: \"Steam\\x0a1.0.3\""},
      {"a C1 control", "Steam\u0085", "la etiqueta debe ser texto UTF-8 de una sola línea: \"Steam\\u{0085}\""},
      {"a byte that is not UTF-8", "Steam\xff", "la etiqueta debe ser texto UTF-8 de una sola línea: \"Steam\\xff\""},
      {"201 bytes", std::string(201, 'x'), "la etiqueta tiene más de 200 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto checked = checkLabel(c.label);
    if (c.expected.empty()) {
      EXPECT_TRUE(checked.ok()) << checked.error().message();
    } else {
      // ASSERT leaves the whole test here, since error() is read next; the remaining cases then do
      // not run.
      ASSERT_FALSE(checked.ok());
      EXPECT_EQ(checked.error().message(), c.expected);
      // Never a raw control byte in a message.
      for (const char ch : checked.error().message()) EXPECT_GE(static_cast<unsigned char>(ch), 0x20);
    }
  }
}

TEST(LabelTextTest, TextIsShownAsItselfWhereItShowsAsItself) {
  EXPECT_EQ(shownEscaped("Steam 1.0.3"), "\"Steam 1.0.3\"");
  EXPECT_EQ(shownEscaped("edición «coleccionista» Стим"), "\"edición «coleccionista» Стим\"");
  // A backslash is not doubled, so a Windows path reads as it was typed.
  EXPECT_EQ(shownEscaped("C:\\juegos\\p.qlpatch"), "\"C:\\juegos\\p.qlpatch\"");
  // 0xc3 opens a two-byte sequence that never comes, so it is shown as a byte and not as a code
  // point.
  EXPECT_EQ(shownEscaped("a\x7f\xc3"), "\"a\\x7f\\xc3\"");  // DEL, and a sequence cut short
}

TEST(LabelTextTest, Utf8ReadInAnotherCodePageIsWarnedOf) {
  const struct {
    const char* name;
    std::string label;
    // The sign is a pair of characters, not one: "ó" is the bytes C3 B3, which code page 850 shows
    // as U+251C U+2502 and 1252 as U+00C3 U+00B3. The U+00C3 in "JOÃO" is followed by a plain
    // letter, so it must not warn.
    bool warned;
  } cases[] = {
      {"plain", "traducción 1.1", false},
      {"Portuguese and other accents", "JOÃO São Paulo, edición «coleccionista» Стим", false},
      {"\"ó\" through code page 850", "traducci\u251c\u2502n 1.1", true},
      {"\"á\" through code page 850", "edici\u251c\u00edn", true},
      {"\"ñ\" through code page 437", "espa\u251c\u2592ol", true},
      {"\"ó\" through code page 1252", "traducci\u00c3\u00b3n", true},
      {"\"é\" through code page 1252", "versi\u00c3\u00a9n", true},
      {"\"í\" through code page 1252", "Mar\u00c3\u00adn", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto warning = garbledLabelWarning(c.label);
    EXPECT_EQ(warning.has_value(), c.warned);
    // A missing warning has already failed above; the guard keeps an empty optional from being
    // dereferenced.
    if (warning) {
      // The label part is built with shownEscaped, so a change in escaping shows up in the tests
      // above, not here.
      EXPECT_EQ(*warning, "aviso: la etiqueta " + shownEscaped(c.label) +
                              " parece texto UTF-8 leído con otra página de códigos (un .bat guardado como UTF-8) "
                              "y los jugadores la verán así; escribe chcp 65001 al principio del .bat, o guárdalo "
                              "como ANSI, y vuelve a hacerlo");
    }
  }
}

}  // namespace
}  // namespace quillmere
