// UTF-8 and UTF-16 conversions for the Windows layers, strict both ways, and the
// system's error texts. Windows builds only.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <windows.h>

namespace base::windows {

// Nothing for text that is not valid UTF-8.
inline std::optional<std::wstring> to_wide(std::string_view text) {
    if (text.empty())
        return std::wstring();
    int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                                     static_cast<int>(text.size()), nullptr, 0);
    if (length <= 0)
        return std::nullopt;
    std::wstring wide(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()),
                        wide.data(), length);
    return wide;
}

// Nothing for UTF-16 with a lone surrogate.
inline std::optional<std::string> to_utf8(std::wstring_view wide) {
    if (wide.empty())
        return std::string();
    int length = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(),
                                     static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
    if (length <= 0)
        return std::nullopt;
    std::string text(static_cast<size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(), static_cast<int>(wide.size()),
                        text.data(), length, nullptr, nullptr);
    return text;
}

// The system's message for an error code, with the code.
inline std::string error_text(std::string_view what, DWORD code) {
    wchar_t* buffer = nullptr;
    DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                      FORMAT_MESSAGE_IGNORE_INSERTS,
                                  nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::string message;
    if (length > 0) {
        std::wstring_view wide(buffer, length);
        while (!wide.empty() && (wide.back() == L'\n' || wide.back() == L'\r' || wide.back() == L' '))
            wide.remove_suffix(1);
        message = to_utf8(wide).value_or("");
    }
    if (buffer)
        LocalFree(buffer);
    std::string text(what);
    text += ": ";
    text += message.empty() ? "error" : message;
    text += " (os error " + std::to_string(code) + ")";
    return text;
}

}  // namespace base::windows
