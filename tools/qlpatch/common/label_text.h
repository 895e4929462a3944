// Text from a translator shown in messages and in the installer's list of releases: as
// itself where it shows as itself, escaped otherwise.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "patcher/platform/result.h"

namespace quillmere {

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

// A warning for a label that looks like UTF-8 read in another code page, as a .bat
// saved as UTF-8 gives it ("traducci├│n", "traducciÃ³n"), naming the way out; nothing
// for any other label. The label is still taken: the translator may mean it.
std::optional<std::string> garbledLabelWarning(std::string_view label);
// The same for any other text players see: `what` names it ("el nombre del equipo"),
// `it` is its pronoun ("lo").
std::optional<std::string> garbledTextWarning(std::string_view what, std::string_view it, std::string_view text);

}  // namespace quillmere
