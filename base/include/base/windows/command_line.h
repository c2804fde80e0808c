// One argument of a Windows command line, in the quoting that CommandLineToArgvW
// and the C runtime read back. Windows builds only.
#pragma once

#include <string>
#include <string_view>

namespace base::windows {

// Characters that cmd acts on outside quotes; an argument with one is quoted
// (quoting them costs nothing for any other program).
inline constexpr std::wstring_view kQuoteWorthy = L" \t\n\v\"&|<>^(),;=!";

inline std::wstring quote_argument(const std::wstring& arg) {
    if (!arg.empty() && arg.find_first_of(kQuoteWorthy) == std::wstring::npos)
        return arg;
    std::wstring out = L"\"";
    size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, L'\\');
    return out + L"\"";
}

}  // namespace base::windows
