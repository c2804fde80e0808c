// Percent-encoding and UTF-8 clean-up for the URL parser.
#include "internal.h"

#include <array>

namespace framework {
namespace url_detail {

namespace {

// The standard's definition, one set at a time; tabulated below.
constexpr bool in_set_by_definition(unsigned char b, PercentEncodeSet set) {
    // Control bytes, DEL and the bytes of non-ASCII UTF-8 belong to every set, which is why
    // C0Control has nothing to add below.
    if (b < 0x20 || b > 0x7E)
        return true;
    // The cases run from the widest set to the narrowest and fall through, so each adds its own
    // bytes to those of the next: for Component, '+' matches at once, '/' at Userinfo and '?' at
    // Path. SpecialQuery and Fragment stand outside the chain with complete lists of their own.
    switch (set) {
    case PercentEncodeSet::FormUrlencoded:
        if (b == '!' || b == '\'' || b == '(' || b == ')' || b == '~')
            return true;
        [[fallthrough]];
    case PercentEncodeSet::Component:
        if ((b >= '$' && b <= '&') || b == '+' || b == ',')
            return true;
        [[fallthrough]];
    case PercentEncodeSet::Userinfo:
        if (b == '/' || b == ':' || b == ';' || b == '=' || b == '@' || (b >= '[' && b <= '^') || b == '|')
            return true;
        [[fallthrough]];
    case PercentEncodeSet::Path:
        if (b == '?' || b == '`' || b == '{' || b == '}')
            return true;
        [[fallthrough]];
    case PercentEncodeSet::Query:
        return b == ' ' || b == '"' || b == '#' || b == '<' || b == '>';
    case PercentEncodeSet::SpecialQuery:
        return b == ' ' || b == '"' || b == '#' || b == '<' || b == '>' || b == '\'';
    case PercentEncodeSet::Fragment:
        return b == ' ' || b == '"' || b == '<' || b == '>' || b == '`';
    case PercentEncodeSet::C0Control:
        return false;
    }
    return false;
}

// One bit per set for each byte.
static_assert(static_cast<int>(PercentEncodeSet::C0Control) == 0 &&
                  static_cast<int>(PercentEncodeSet::FormUrlencoded) == 7,
              "the table has one bit for each of the eight sets");
// Bit n of an entry belongs to the set whose enum value is n: the entry for 'a' is 0, that for a
// control byte 0xFF.
constexpr std::array<std::uint8_t, 256> make_table() {
    std::array<std::uint8_t, 256> table{};
    for (int b = 0; b < 256; ++b) {
        for (int set = 0; set <= static_cast<int>(PercentEncodeSet::FormUrlencoded); ++set) {
            if (in_set_by_definition(static_cast<unsigned char>(b), static_cast<PercentEncodeSet>(set)))
                table[b] = static_cast<std::uint8_t>(table[b] | (1u << set));
        }
    }
    return table;
}

constexpr std::array<std::uint8_t, 256> encode_table = make_table();

}  // namespace

bool in_encode_set(unsigned char b, PercentEncodeSet set) {
    return (encode_table[b] >> static_cast<int>(set)) & 1;
}

base::Error url_error(std::string_view reason) {
    return base::Error::from_string("invalid URL: " + std::string(reason));
}

}  // namespace url_detail

// A decoder that tracks how many continuation bytes are needed and seen, and the range allowed for
// the next one. Valid sequences are copied unchanged, broken ones become U+FFFD: for E2 82 41 the
// 41 falls outside 80..BF, so one replacement covers E2 82 and 'A' is then read afresh.
std::string to_valid_utf8(std::string_view in) {
    static constexpr std::string_view replacement = "\xEF\xBF\xBD";
    // Fast path: most input is ASCII.
    std::size_t i = 0;
    while (i < in.size() && static_cast<unsigned char>(in[i]) < 0x80)
        ++i;
    if (i == in.size())
        return std::string(in);

    std::string out(in.substr(0, i));
    out.reserve(in.size() + 8);
    int needed = 0, seen = 0;
    unsigned char lower = 0x80, upper = 0xBF;
    std::size_t start = 0;
    while (i < in.size()) {
        unsigned char b = static_cast<unsigned char>(in[i]);
        if (needed == 0) {
            start = i;
            if (b <= 0x7F) {
                out += static_cast<char>(b);
            } else if (b >= 0xC2 && b <= 0xDF) {
                needed = 1;
            } else if (b >= 0xE0 && b <= 0xEF) {
                // The narrowed bounds apply to the second byte alone. After E0 and F0 they exclude
                // overlong forms, after ED the surrogates, and after F4 code points above
                // U+10FFFF.
                if (b == 0xE0)
                    lower = 0xA0;
                if (b == 0xED)
                    upper = 0x9F;
                needed = 2;
            } else if (b >= 0xF0 && b <= 0xF4) {
                if (b == 0xF0)
                    lower = 0x90;
                if (b == 0xF4)
                    upper = 0x8F;
                needed = 3;
            } else {
                // Stray continuation bytes, C0, C1 and F5 to FF cannot begin a sequence, so each
                // gets its own replacement.
                out += replacement;
            }
            ++i;
            continue;
        }
        if (b < lower || b > upper) {
            // The byte is not consumed: it starts the next sequence.
            needed = seen = 0;
            lower = 0x80;
            upper = 0xBF;
            out += replacement;
            continue;
        }
        lower = 0x80;
        upper = 0xBF;
        ++i;
        if (++seen == needed) {
            // Nothing of a multi-byte sequence is written before its last byte has passed, so no
            // partial sequence reaches the output.
            out.append(in.substr(start, i - start));
            needed = seen = 0;
        }
    }
    // The input ended in the middle of a sequence; however many bytes of it were seen, they yield
    // one replacement.
    if (needed != 0)
        out += replacement;
    return out;
}

std::string percent_encode(std::string_view input, PercentEncodeSet set, bool space_as_plus) {
    std::string out;
    out.reserve(input.size());
    for (char ch : input) {
        // Tested before the set, because a space is in every set except C0Control.
        if (space_as_plus && ch == ' ')
            out += '+';
        else
            url_detail::append_encoded(out, static_cast<unsigned char>(ch), set);
    }
    return out;
}

std::string percent_decode(std::string_view input) {
    using namespace url_detail;
    std::string out;
    out.reserve(input.size());
    for (std::size_t i = 0; i < input.size(); ++i) {
        // A '%' without two hex digits after it is kept literally, as in "%4" or "%zz". Decoded
        // bytes are not scanned again, so "%2541" gives "%41". The result may hold arbitrary
        // bytes, which is why host_parse passes it through to_valid_utf8.
        if (input[i] == '%' && i + 2 < input.size() && is_ascii_hex_digit(input[i + 1]) &&
            is_ascii_hex_digit(input[i + 2])) {
            out += static_cast<char>(hex_value(input[i + 1]) * 16 + hex_value(input[i + 2]));
            i += 2;
        } else {
            out += input[i];
        }
    }
    return out;
}

}  // namespace framework
