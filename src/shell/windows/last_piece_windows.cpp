#include "shell/boot_language.h"

#include <base/windows/wide_text.h>

#include <windows.h>

#include <vector>

namespace corvane::shell {

// Through the Win32 NLS calls: the output decoded as UTF-8 with invalid sequences
// replaced by U+FFFD, white space as GetStringTypeW's C1_SPACE. A piece holding a
// replacement comes back with U+FFFD in place of the invalid bytes; it is no
// number either way.
std::optional<std::string> last_piece(std::string_view output) {
    if (output.empty())
        return std::nullopt;
    int length = MultiByteToWideChar(CP_UTF8, 0, output.data(), static_cast<int>(output.size()), nullptr, 0);
    if (length <= 0)
        return std::nullopt;
    std::wstring wide(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, output.data(), static_cast<int>(output.size()), wide.data(), length);
    std::vector<WORD> types(wide.size());
    if (!GetStringTypeW(CT_CTYPE1, wide.data(), length, types.data()))
        return std::nullopt;
    auto is_space = [&](size_t i) { return (types[i] & C1_SPACE) != 0; };
    size_t end = wide.size();
    while (end > 0 && is_space(end - 1))
        --end;
    if (end == 0)
        return std::nullopt;
    size_t start = end;
    while (start > 0 && !is_space(start - 1))
        --start;
    return base::windows::to_utf8(std::wstring_view(wide).substr(start, end - start));
}

}  // namespace corvane::shell
