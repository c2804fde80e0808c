#include <keyloft/text.h>

#include <cstdint>
#include <optional>

namespace keyloft {
namespace {

// Decodes one strict UTF-8 sequence at `at`; nothing when it is malformed.
std::optional<char32_t> decode_at(std::string_view s, size_t at, size_t& length) {
    auto byte = [&](size_t i) { return static_cast<uint8_t>(s[i]); };
    uint8_t lead = byte(at);
    if (lead < 0x80) {
        length = 1;
        return lead;
    }
    size_t need;
    char32_t cp;
    char32_t min;
    if (lead >= 0xC2 && lead <= 0xDF) {
        need = 1, cp = lead & 0x1F, min = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        need = 2, cp = lead & 0x0F, min = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        need = 3, cp = lead & 0x07, min = 0x10000;
    } else {
        return std::nullopt;
    }
    if (at + need >= s.size())
        return std::nullopt;
    for (size_t i = 1; i <= need; ++i) {
        uint8_t b = byte(at + i);
        if ((b & 0xC0) != 0x80)
            return std::nullopt;
        cp = (cp << 6) | (b & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return std::nullopt;
    length = need + 1;
    return cp;
}

bool is_unicode_whitespace(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
    size_t at = 0;
    while (at < bytes.size()) {
        size_t length = 0;
        if (!decode_at(bytes, at, length))
            return false;
        at += length;
    }
    return true;
}

std::string_view trim_unicode_whitespace(std::string_view text) {
    size_t begin = 0;
    while (begin < text.size()) {
        size_t length = 0;
        auto cp = decode_at(text, begin, length);
        if (!cp || !is_unicode_whitespace(*cp))
            break;
        begin += length;
    }
    size_t end = text.size();
    while (end > begin) {
        // A sequence ends here when its lead byte lies at most 4 bytes back.
        bool trimmed = false;
        for (size_t back = 1; back <= 4 && back <= end - begin; ++back) {
            size_t at = end - back;
            if ((static_cast<uint8_t>(text[at]) & 0xC0) == 0x80)
                continue;
            size_t length = 0;
            auto cp = decode_at(text, at, length);
            if (cp && length == back && is_unicode_whitespace(*cp)) {
                end = at;
                trimmed = true;
            }
            break;
        }
        if (!trimmed)
            break;
    }
    return text.substr(begin, end - begin);
}

}  // namespace keyloft
