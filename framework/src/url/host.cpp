// The host parser of the URL standard: IPv6, opaque hosts, domains (UTS #46
// ToASCII through ICU) and IPv4.
#include "internal.h"

#include <unicode/uidna.h>

#include <algorithm>
#include <array>
#include <limits>
#include <optional>
#include <vector>

namespace framework::url_detail {
namespace {

using base::ErrorOr;

// ---- IPv6 ----

using Ipv6 = std::array<std::uint16_t, 8>;

// Takes the text between the brackets. Pieces are stored from the left as they come; the place of
// a "::" is remembered in compress, and the pieces after it are moved to the right end once the
// input is used up.
ErrorOr<Ipv6> parse_ipv6(std::string_view in) {
    Ipv6 address{};
    int piece_index = 0;
    std::optional<int> compress;
    std::size_t p = 0;
    const std::size_t n = in.size();
    // Returning -1 past the end lets the parser look ahead without separate bounds checks, and
    // cannot be confused with a byte of the input.
    auto c_at = [&](std::size_t i) -> int { return i < n ? static_cast<unsigned char>(in[i]) : -1; };

    if (c_at(p) == ':') {
        if (c_at(p + 1) != ':')
            return url_error("IPv6 address starts with a single ':'");
        p += 2;
        // The "::" itself takes up one piece, so compress is the index of the first piece after
        // it.
        ++piece_index;
        compress = piece_index;
    }
    while (c_at(p) != -1) {
        // Keeps the index within the eight elements: a ninth piece is refused before anything is
        // written.
        if (piece_index == 8)
            return url_error("IPv6 address has too many pieces");
        if (c_at(p) == ':') {
            if (compress)
                return url_error("IPv6 address has more than one '::'");
            ++p;
            ++piece_index;
            compress = piece_index;
            continue;
        }
        unsigned value = 0;
        int length = 0;
        // Stops after four digits, so a fifth one is met by the checks below and refused as an
        // invalid code point.
        while (length < 4 && is_ascii_hex_digit(c_at(p))) {
            value = value * 0x10 + static_cast<unsigned>(hex_value(c_at(p)));
            ++p;
            ++length;
        }
        if (c_at(p) == '.') {
            if (length == 0)
                return url_error("IPv6 address has an empty IPv4 part");
            p -= static_cast<std::size_t>(length);
            // The IPv4 tail fills two pieces, so it can start at index 6 at the latest.
            if (piece_index > 6)
                return url_error("IPv6 address has too many pieces for an IPv4 part");
            int numbers_seen = 0;
            while (c_at(p) != -1) {
                std::optional<unsigned> ipv4_piece;
                if (numbers_seen > 0) {
                    // A dot is required between numbers, and after the fourth number any further
                    // character is an error.
                    if (c_at(p) == '.' && numbers_seen < 4)
                        ++p;
                    else
                        return url_error("IPv6 address has an invalid IPv4 part");
                }
                if (!is_ascii_digit(c_at(p)))
                    return url_error("IPv6 address has an invalid IPv4 part");
                while (is_ascii_digit(c_at(p))) {
                    unsigned number = static_cast<unsigned>(c_at(p) - '0');
                    // An empty ipv4_piece means no digit yet, which tells a plain "0" from a
                    // leading zero: "0" is accepted, "01" is refused at its second digit.
                    if (!ipv4_piece)
                        ipv4_piece = number;
                    else if (*ipv4_piece == 0)
                        return url_error("IPv6 address has an IPv4 part with a leading zero");
                    else
                        ipv4_piece = *ipv4_piece * 10 + number;
                    if (*ipv4_piece > 255)
                        return url_error("IPv6 address has an IPv4 part over 255");
                    ++p;
                }
                // Two numbers share a piece, the first moving to the high byte: 192 and 168 give
                // 192 * 256 + 168 = 0xC0A8. The index therefore moves on after the second and the
                // fourth number.
                address[piece_index] = static_cast<std::uint16_t>(address[piece_index] * 0x100 + *ipv4_piece);
                ++numbers_seen;
                if (numbers_seen == 2 || numbers_seen == 4)
                    ++piece_index;
            }
            if (numbers_seen != 4)
                return url_error("IPv6 address has a short IPv4 part");
            // The inner loop ran to the end of the input and has stored its pieces, so the store
            // below must be skipped.
            break;
        } else if (c_at(p) == ':') {
            // One ':' is consumed as a separator. If another follows, the next round of the loop
            // sees it as the "::"; if nothing follows, the address is incomplete.
            ++p;
            if (c_at(p) == -1)
                return url_error("IPv6 address ends with ':'");
        } else if (c_at(p) != -1) {
            return url_error("IPv6 address has an invalid code point");
        }
        address[piece_index] = static_cast<std::uint16_t>(value);
        ++piece_index;
    }
    if (compress) {
        // Swaps the pieces after the "::" with zeros at the end, last piece first. For "1::2" the
        // pieces are 1, 0, 2 with compress 2 and piece_index 3, so one swap moves the 2 from index
        // 2 to index 7.
        int swaps = piece_index - *compress;
        piece_index = 7;
        while (piece_index != 0 && swaps > 0) {
            std::swap(address[piece_index], address[*compress + swaps - 1]);
            --piece_index;
            --swaps;
        }
    } else if (piece_index != 8) {
        return url_error("IPv6 address is too short");
    }
    return address;
}

std::string serialize_ipv6(const Ipv6& address) {
    // The first longest run of two or more zero pieces is compressed.
    std::optional<int> compress;
    // Starting at 1 leaves a lone zero piece uncompressed, and the strict comparison below keeps
    // the earlier of two equal runs. For 1:0:0:2:0:0:0:3 the run of three wins, giving
    // "1:0:0:2::3".
    int best = 1;
    for (int i = 0; i < 8;) {
        if (address[i] != 0) {
            ++i;
            continue;
        }
        int j = i;
        while (j < 8 && address[j] == 0)
            ++j;
        if (j - i > best) {
            best = j - i;
            compress = i;
        }
        i = j;
    }
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    bool ignore0 = false;
    for (int i = 0; i < 8; ++i) {
        // Skips the rest of the compressed run; the first non-zero piece ends the skipping, so
        // later zeros are printed.
        if (ignore0 && address[i] == 0)
            continue;
        ignore0 = false;
        if (compress == i) {
            // The piece before the run has already written its ':', so one more completes the
            // "::"; at index 0 there is no such piece and both are needed.
            out += i == 0 ? "::" : ":";
            ignore0 = true;
            continue;
        }
        std::uint16_t v = address[i];
        bool started = false;
        for (int shift = 12; shift >= 0; shift -= 4) {
            int digit = (v >> shift) & 0xF;
            // Leading zeros are dropped, but the last digit is written regardless, so a zero piece
            // prints as "0".
            if (digit != 0 || started || shift == 0) {
                out += hex[digit];
                started = true;
            }
        }
        if (i != 7)
            out += ':';
    }
    return out;
}

// ---- IPv4 ----

std::vector<std::string_view> split_on_dot(std::string_view s) {
    // There is one part more than there are dots, and an empty string gives one empty part, so
    // callers can use back() without a check. The parts are views into the argument and must not
    // outlive its text.
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        std::size_t dot = s.find('.', start);
        if (dot == std::string_view::npos) {
            parts.push_back(s.substr(start));
            return parts;
        }
        parts.push_back(s.substr(start, dot - start));
        start = dot + 1;
    }
}

// The IPv4 number parser; values saturate well above 2^32, which is enough
// to tell every too-large number.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view in) {
    if (in.empty())
        return std::nullopt;
    unsigned radix = 10;
    // The prefix chooses the radix: "0x10" is 16, "010" is 8 and "10" is 10. A lone "0" is too
    // short for a prefix and stays decimal.
    if (in.size() >= 2 && in[0] == '0' && (in[1] == 'x' || in[1] == 'X')) {
        in.remove_prefix(2);
        radix = 16;
    } else if (in.size() >= 2 && in[0] == '0') {
        in.remove_prefix(1);
        radix = 8;
    }
    // Reached with nothing left after a bare "0x", which counts as zero.
    if (in.empty())
        return 0;
    // The cap also keeps the arithmetic from wrapping: 2^40 * 16 + 15 is far below 2^64, however
    // many digits follow.
    constexpr std::uint64_t cap = std::uint64_t(1) << 40;
    std::uint64_t value = 0;
    for (char ch : in) {
        unsigned digit;
        if (radix == 16 && is_ascii_hex_digit(ch))
            digit = static_cast<unsigned>(hex_value(ch));
        else if (radix == 10 && is_ascii_digit(ch))
            digit = static_cast<unsigned>(ch - '0');
        else if (radix == 8 && ch >= '0' && ch <= '7')
            digit = static_cast<unsigned>(ch - '0');
        else
            return std::nullopt;
        value = value * radix + digit;
        if (value > cap)
            value = cap;
    }
    return value;
}

// Decides whether a domain must be treated as IPv4, looking at the last label after dropping one
// trailing dot.
bool ends_in_number(std::string_view in) {
    auto parts = split_on_dot(in);
    if (parts.back().empty()) {
        if (parts.size() == 1)
            return false;
        parts.pop_back();
    }
    std::string_view last = parts.back();
    if (!last.empty() && std::all_of(last.begin(), last.end(), [](char ch) { return is_ascii_digit(ch); }))
        return true;
    return parse_ipv4_number(last).has_value();
}

// Accepts one to four parts, where the last one fills all the bytes the others leave: "127.1"
// becomes 127 * 2^24 + 1, which is 127.0.0.1.
ErrorOr<std::uint32_t> parse_ipv4(std::string_view in) {
    auto parts = split_on_dot(in);
    if (parts.back().empty() && parts.size() > 1)
        parts.pop_back();
    if (parts.size() > 4)
        return url_error("IPv4 address has more than four parts");
    std::vector<std::uint64_t> numbers;
    for (auto part : parts) {
        auto number = parse_ipv4_number(part);
        if (!number)
            return url_error("IPv4 address has a non-number part");
        numbers.push_back(*number);
    }
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
        if (numbers[i] > 255)
            return url_error("IPv4 address has a part over 255");
    }
    // The limit is 2^32 for one part, 2^24 for two, 2^16 for three and 2^8 for four. A saturated
    // number exceeds each of them.
    if (numbers.back() >= (std::uint64_t(1) << (8 * (5 - numbers.size()))))
        return url_error("IPv4 address is out of range");
    std::uint64_t ipv4 = numbers.back();
    // Part i goes to byte 3 - i from the low end. The range checks above keep the parts from
    // overlapping, so the additions cannot carry.
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
        ipv4 += numbers[i] << (8 * (3 - i));
    return static_cast<std::uint32_t>(ipv4);
}

std::string serialize_ipv4(std::uint32_t address) {
    std::string out;
    for (int i = 3; i >= 0; --i) {
        out += std::to_string((address >> (8 * i)) & 0xFF);
        if (i != 0)
            out += '.';
    }
    return out;
}

// ---- Code point classes ----

bool is_forbidden_host_code_point(unsigned char c) {
    switch (c) {
    case 0x00:
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
        return true;
    default:
        return false;
    }
}

bool is_forbidden_domain_code_point(unsigned char c) {
    // Adds '%' and the remaining control characters, which an opaque host may contain.
    return is_forbidden_host_code_point(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// ---- Opaque hosts ----

ErrorOr<std::string> parse_opaque_host(std::string_view in) {
    for (char ch : in) {
        if (is_forbidden_host_code_point(static_cast<unsigned char>(ch)))
            return url_error("host contains a forbidden code point");
    }
    // '%' is not in the C0Control set, so existing escapes in an opaque host are left as they are.
    std::string out;
    for (char ch : in)
        append_encoded(out, static_cast<unsigned char>(ch), PercentEncodeSet::C0Control);
    return out;
}

// ---- Domain to ASCII ----

// The UTS #46 processor with the options of the standard's domain to ASCII
// (beStrict false): CheckHyphens=false, CheckBidi=true, CheckJoiners=true,
// UseSTD3ASCIIRules=false, Transitional_Processing=false,
// VerifyDnsLength=false. ICU's UTS #46 object is immutable once opened, so
// one is shared by every thread.
class Idna {
public:
    Idna() {
        UErrorCode status = U_ZERO_ERROR;
        idna_ = uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII |
                                    UIDNA_NONTRANSITIONAL_TO_UNICODE,
                                &status);
        // A failed open is remembered as null, and to_ascii reports it as an error on each call.
        if (U_FAILURE(status))
            idna_ = nullptr;
    }
    ~Idna() {
        if (idna_)
            uidna_close(idna_);
    }
    Idna(const Idna&) = delete;
    Idna& operator=(const Idna&) = delete;

    // Never destroyed, so that parsing stays safe in other objects'
    // destructors at exit; the pointer keeps it reachable for LeakSanitizer.
    static const Idna& instance() {
        static const Idna* const idna = new Idna();
        return *idna;
    }

    ErrorOr<std::string> to_ascii(const std::string& domain) const {
        if (!idna_)
            return url_error("the IDNA processor (ICU) could not be opened");
        // ICU takes lengths as 32-bit integers; this bound keeps both the input size and the first
        // buffer size below within that range.
        if (domain.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max() / 4))
            return url_error("host is too long");
        // ICU always sets these error bits when their condition holds; the
        // options above cannot turn them off, so the ones that belong to
        // CheckHyphens and VerifyDnsLength (both false here) are dropped.
        constexpr std::uint32_t ignored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                          UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                          UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
        std::string out(domain.size() * 2 + 64, '\0');
        for (int attempt = 0; attempt < 2; ++attempt) {
            UIDNAInfo info = UIDNA_INFO_INITIALIZER;
            UErrorCode status = U_ZERO_ERROR;
            std::int32_t length =
                uidna_nameToASCII_UTF8(idna_, domain.data(), static_cast<std::int32_t>(domain.size()),
                                       out.data(), static_cast<std::int32_t>(out.size()), &info, &status);
            // On overflow ICU returns the length it needs, so the second attempt has a buffer that
            // fits; the extra byte leaves room for a terminating NUL.
            if (status == U_BUFFER_OVERFLOW_ERROR && attempt == 0) {
                out.assign(static_cast<std::size_t>(length) + 1, '\0');
                continue;
            }
            if (U_FAILURE(status))
                return url_error("host is not a valid domain (IDNA processing failed)");
            // ICU reports IDNA problems in info.errors while status still says success, so both
            // have to be checked.
            if ((info.errors & ~ignored) != 0)
                return url_error(describe(info.errors & ~ignored));
            out.resize(static_cast<std::size_t>(length));
            return out;
        }
        return url_error("host is not a valid domain (IDNA processing failed)");
    }

private:
    static std::string describe(std::uint32_t errors) {
        // Several bits may be set at once; the first match in this order supplies the message.
        if (errors & UIDNA_ERROR_DISALLOWED)
            return "host contains a code point that IDNA disallows";
        if (errors & (UIDNA_ERROR_PUNYCODE | UIDNA_ERROR_INVALID_ACE_LABEL))
            return "host has an invalid Punycode label";
        if (errors & UIDNA_ERROR_BIDI)
            return "host breaks the IDNA bidi rule";
        if (errors & UIDNA_ERROR_CONTEXTJ)
            return "host breaks the IDNA joiner rule";
        if (errors & UIDNA_ERROR_LEADING_COMBINING_MARK)
            return "host has a label that starts with a combining mark";
        return "host is not a valid domain (IDNA error)";
    }

    UIDNA* idna_ = nullptr;
};

bool needs_idna(std::string_view domain) {
    for (char ch : domain) {
        if (static_cast<unsigned char>(ch) >= 0x80)
            return true;
    }
    for (auto label : split_on_dot(domain)) {
        // An "xn--" label is plain ASCII but still has to go through ICU, which validates its
        // Punycode. The prefix is matched in either case.
        if (label.size() >= 4 && ascii_lower(label[0]) == 'x' && ascii_lower(label[1]) == 'n' &&
            label[2] == '-' && label[3] == '-')
            return true;
    }
    return false;
}

ErrorOr<std::string> domain_to_ascii(const std::string& domain) {
    std::string result;
    if (!needs_idna(domain)) {
        // For ASCII input without "xn--" labels, UTS #46 with these options
        // only lower-cases.
        result = domain;
        for (char& ch : result)
            ch = ascii_lower(ch);
    } else {
        result = TRY(Idna::instance().to_ascii(domain));
    }
    // A non-empty host can become empty here: a soft hyphen on its own, for instance, is removed
    // by the mapping.
    if (result.empty())
        return url_error("host is empty after IDNA processing");
    // Runs on the result because percent-decoding and the IDNA mapping can both bring in
    // delimiters: "a%2Fb" arrives here as "a/b" and is refused.
    for (char ch : result) {
        if (is_forbidden_domain_code_point(static_cast<unsigned char>(ch)))
            return url_error("host contains a forbidden code point");
    }
    return result;
}

}  // namespace

// Returns the host in serialized form. A leading '[' is handled before is_opaque is looked at, so
// IPv6 is parsed for both kinds; an empty host is accepted for opaque ones alone.
ErrorOr<std::string> host_parse(std::string_view input, bool is_opaque) {
    if (!input.empty() && input.front() == '[') {
        // The size check keeps a lone "[" from reaching the substr below, where size() - 2 would
        // wrap around.
        if (input.size() < 2 || input.back() != ']')
            return url_error("IPv6 address is not closed with ']'");
        Ipv6 address = TRY(parse_ipv6(input.substr(1, input.size() - 2)));
        return "[" + serialize_ipv6(address) + "]";
    }
    if (is_opaque)
        return parse_opaque_host(input);
    if (input.empty())
        return url_error("host is empty");
    // Decoding comes first, since an escaped sequence such as "%C3%A9" is valid UTF-8 only once
    // its bytes are joined.
    std::string domain = to_valid_utf8(percent_decode(input));
    std::string ascii_domain = TRY(domain_to_ascii(domain));
    if (ends_in_number(ascii_domain)) {
        std::uint32_t address = TRY(parse_ipv4(ascii_domain));
        return serialize_ipv4(address);
    }
    return ascii_domain;
}

}  // namespace framework::url_detail
