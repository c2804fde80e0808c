// Walking UTF-8 text by code point, the way the shell reads outside text: an
// invalid sequence reads as U+FFFD (its maximal subpart, as ICU and the
// encoding standard decode it).
#pragma once

#include <unicode/utf8.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace corvane::shell {

inline constexpr UChar32 kReplacementCharacter = 0xFFFD;

// Calls visit(code_point, start, end, valid) for each code point of `text`,
// with its byte range; an invalid sequence is passed as U+FFFD, valid false.
template <typename Visit>
void for_each_code_point(std::string_view text, Visit&& visit) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const std::size_t length = text.size();
    std::size_t i = 0;
    while (i < length) {
        const std::size_t start = i;
        UChar32 c;
        U8_NEXT(bytes, i, length, c);
        const bool valid = c >= 0;
        visit(valid ? c : kReplacementCharacter, start, i, valid);
    }
}

inline bool is_valid_utf8(std::string_view text) {
    bool valid = true;
    for_each_code_point(text, [&](UChar32, std::size_t, std::size_t, bool ok) { valid = valid && ok; });
    return valid;
}

}  // namespace corvane::shell
