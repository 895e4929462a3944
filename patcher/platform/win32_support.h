// Helpers shared by the Win32 implementations; included only by *_windows.cpp files.
#pragma once

#include <string>
#include <string_view>

#include "patcher/platform/error.h"

namespace quillmere::win32 {

// A UTF-8 path in the form the W functions take; an absolute path too long for
// MAX_PATH gets the "\\?\" form so that long game folders work.
std::wstring widePath(const std::string& path);

std::wstring toWide(std::string_view text);
std::string fromWide(std::wstring_view text);

// The system's text for an error code, without its trailing period and line break.
std::string systemMessage(unsigned long code);

// "operation path: system message".
Error fileError(std::string_view operation, std::string_view path, unsigned long code);

}  // namespace quillmere::win32
