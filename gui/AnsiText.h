// Conversions to and from the system's ANSI code page, for the file names and URLs that the
// framework hands to narrow-character interfaces. Characters the code page lacks are replaced.
#pragma once

#include <windows.h>

#include <string>

namespace GuiFramework {

inline std::string ToAnsi(const std::wstring& text) {
    if (text.empty()) return std::string();
    const int needed = ::WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                             nullptr, nullptr);
    if (needed <= 0) return std::string();
    std::string result(needed, '\0');
    ::WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), &result[0], needed, nullptr, nullptr);
    return result;
}

// A zero-terminated ANSI string; null gives an empty string.
inline std::wstring AnsiToWide(const char* text) {
    if (!text) return std::wstring();
    const int needed = ::MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
    if (needed <= 1) return std::wstring();
    std::wstring result(needed - 1, L'\0');
    ::MultiByteToWideChar(CP_ACP, 0, text, -1, &result[0], needed);
    return result;
}

}  // namespace GuiFramework
