// Shared between the URL parser's translation units; not part of the API.
#pragma once

#include <framework/url.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace framework::url_detail {

constexpr bool is_ascii_digit(int c) {
    return c >= '0' && c <= '9';
}
constexpr bool is_ascii_alpha(int c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
constexpr bool is_ascii_alphanumeric(int c) {
    return is_ascii_digit(c) || is_ascii_alpha(c);
}
constexpr bool is_ascii_hex_digit(int c) {
    return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
constexpr int hex_value(int c) {
    if (is_ascii_digit(c))
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return c - 'A' + 10;
}
constexpr char ascii_lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
}

// Whether the byte is in the set. Every byte >= 0x80 (part of a non-ASCII
// code point's UTF-8 form) is in every set, as are C0 controls and U+007F.
bool in_encode_set(unsigned char byte, PercentEncodeSet set);
// Appends `byte`, percent-encoded when it is in `set`.
inline void append_encoded(std::string& out, unsigned char byte, PercentEncodeSet set) {
    if (in_encode_set(byte, set)) {
        static constexpr char hex[] = "0123456789ABCDEF";
        const char escape[3] = {'%', hex[byte >> 4], hex[byte & 0xF]};
        out.append(escape, 3);
    } else {
        out += static_cast<char>(byte);
    }
}

base::Error url_error(std::string_view reason);

// The host parser with the standard's isOpaque flag.
base::ErrorOr<std::string> host_parse(std::string_view input, bool is_opaque);

}  // namespace framework::url_detail
