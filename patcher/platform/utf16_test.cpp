/*
 * Checks both conversions on valid text, including a character that needs a surrogate pair, and on
 * malformed input.
 */
#include "patcher/platform/utf16.h"

#include <gtest/gtest.h>

namespace quillmere {
namespace {

TEST(Utf16Test, RoundTripsAccentsAndAstralCharacters) {
  const std::string text = "Quillmère Édition ñ 🎮";
  const std::u16string wide = utf8ToUtf16(text);
  EXPECT_EQ(wide, u"Quillmère Édition ñ 🎮");
  EXPECT_EQ(utf16ToUtf8(wide), text);
}

TEST(Utf16Test, InvalidInputBecomesReplacementCharacters) {
  // The literal is in two parts because `b` is a hex digit and would otherwise join the escape.
  EXPECT_EQ(utf8ToUtf16("a\xFF" "b"), u"a\uFFFDb");
  EXPECT_EQ(utf8ToUtf16("\xC3"), u"\uFFFD");          // cut short
  EXPECT_EQ(utf8ToUtf16("\xC0\xAF"), u"\uFFFD\uFFFD");  // overlong
  EXPECT_EQ(utf16ToUtf8(std::u16string(1, char16_t(0xD800))), "\xEF\xBF\xBD");  // lone surrogate
}

}  // namespace
}  // namespace quillmere
