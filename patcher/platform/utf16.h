// UTF-8 <-> UTF-16, for the Win32 boundary. Plain code, so it is tested everywhere.
// Invalid input (a stray byte, a lone surrogate) becomes U+FFFD.
#pragma once

#include <string>
#include <string_view>

namespace quillmere {

std::u16string utf8ToUtf16(std::string_view text);
std::string utf16ToUtf8(std::u16string_view text);

}  // namespace quillmere
