#include "shell/script_prefix.h"

#include "shell/utf8.h"

#include <unicode/uchar.h>

namespace corvane::shell {
namespace {

bool needs_code_point_escape(UChar32 c) {
    if (c == ' ')
        return false;
    switch (u_charType(c)) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SPACE_SEPARATOR:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
        return true;
    default:
        return u_hasBinaryProperty(c, UCHAR_GRAPHEME_EXTEND);
    }
}

void append_code_point_escape(std::string& out, UChar32 c) {
    static constexpr char kHex[] = "0123456789abcdef";
    char digits[8];
    int count = 0;
    auto value = static_cast<std::uint32_t>(c);
    do {
        digits[count++] = kHex[value & 0xF];
        value >>= 4;
    } while (value != 0);
    out += "\\u{";
    while (count > 0)
        out += digits[--count];
    out += '}';
}

void append_utf8(std::string& out, UChar32 c) {
    // `c` came out of the decoder: a scalar value, never a surrogate.
    uint8_t buffer[U8_MAX_LENGTH];
    int32_t length = 0;
    U8_APPEND_UNSAFE(buffer, length, c);
    out.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(length));
}

}  // namespace

std::string quote_script_string(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    for_each_code_point(text, [&](UChar32 c, std::size_t, std::size_t end, bool) {
        switch (c) {
        case 0:
            // "\0" before a digit would read as a legacy octal escape (another
            // character in sloppy code, a syntax error in strict code).
            if (end < text.size() && text[end] >= '0' && text[end] <= '9')
                out += "\\u{0}";
            else
                out += "\\0";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        default:
            if (needs_code_point_escape(c))
                append_code_point_escape(out, c);
            else
                append_utf8(out, c);
        }
    });
    out += '"';
    return out;
}

std::string window_script_prefix(std::string_view panel_url) {
    return "window.__CV_PANEL_URL=" + quote_script_string(panel_url) + ";\n";
}

std::string main_window_script_prefix(std::string_view start_address, std::string_view boot_language) {
    return window_script_prefix(start_address) +
           "window.__CV_BOOT_LANG=" + quote_script_string(boot_language) + ";\n";
}

}  // namespace corvane::shell
