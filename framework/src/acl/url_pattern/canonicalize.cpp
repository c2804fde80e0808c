// The component encoders (the standard's "canonicalize a ..." steps) and the
// processing of a URLPatternInit.
#include "steps.h"

#include <algorithm>

namespace framework::acl::url_pattern {

using base::ErrorOr;

namespace {

// The URL Standard's parser drops these three characters wherever they stand, so the encoders that
// skip a full URL parse drop them here to agree with it. A space stays and is left to the
// percent-encoding.
std::string without_tabs_and_newlines(std::string_view value) {
    std::string out;
    for (char c : value) {
        if (c != '\t' && c != '\n' && c != '\r')
            out.push_back(c);
    }
    return out;
}

}  // namespace

// The whole value must read as one scheme: a letter, then letters, digits, '+', '-' or '.'. "H2"
// comes out as "h2", while "2h" fails at its first character.
ErrorOr<std::string> canonicalize_protocol(std::string_view value) {
    if (value.empty())
        return std::string();
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        char c = value[i];
        bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        bool other = (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
        if (!alpha && (i == 0 || !other))
            return pattern_error("invalid scheme");
        // 'A' to 'Z' lie 32 below 'a' to 'z' in ASCII. Lower case is needed because component
        // values are compared exactly.
        out.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c));
    }
    return out;
}

ErrorOr<std::string> canonicalize_userinfo(std::string_view value) {
    return percent_encode(without_tabs_and_newlines(value), PercentEncodeSet::Userinfo);
}

// A host pattern's literal must be a whole host: a code point that would end
// or break the host (such as '/', ':', '#', a tab) is an error, not cut off.
ErrorOr<std::string> canonicalize_hostname(std::string_view value) {
    // PatternParser::add_part encodes a group's prefix and suffix even when they are empty, so
    // empty text has to succeed here instead of reaching parse_host.
    if (value.empty())
        return std::string();
    auto parsed = parse_host(value, true);
    if (parsed.is_error())
        return pattern_error("invalid host");
    return parsed.release_value();
}

// Checks characters only, since a literal may be just a piece of an address next to a group:
// "[2001:DB8::" passes and becomes "[2001:db8::".
ErrorOr<std::string> canonicalize_ipv6_hostname(std::string_view value) {
    std::string out;
    for (char c : value) {
        bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!hex && c != '[' && c != ']' && c != ':')
            return pattern_error("invalid IPv6 host");
        out.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c));
    }
    return out;
}

// Returns the port as plain decimal, so "0080" becomes "80". With a protocol given, that scheme's
// default port becomes empty text: "443" under "https" gives "".
ErrorOr<std::string> canonicalize_port_for(std::string_view value, std::string_view protocol) {
    if (value.empty())
        return std::string();
    std::string input = without_tabs_and_newlines(value);
    std::size_t digits = 0;
    while (digits < input.size() && input[digits] >= '0' && input[digits] <= '9')
        ++digits;
    // The text must be digits from start to end. Text made only of tabs or newlines is empty by
    // now and fails here too, unlike a value that was empty from the start.
    if (digits == 0 || digits != input.size())
        return pattern_error("invalid port");
    unsigned long port = 0;
    for (std::size_t i = 0; i < digits; ++i) {
        port = port * 10 + static_cast<unsigned long>(input[i] - '0');
        // Testing after each digit keeps port at 655359 or less (65535 * 10 + 9), so a long run of
        // digits cannot overflow it.
        if (port > 65535)
            return pattern_error("invalid port");
    }
    if (!protocol.empty()) {
        auto default_value = default_port(protocol);
        if (default_value && *default_value == port)
            return std::string();
    }
    return std::to_string(port);
}

// The empty protocol means no default port is dropped here. For patterns, compile_init does that
// beforehand, and only when the protocol is literally a special scheme.
ErrorOr<std::string> canonicalize_port(std::string_view value) {
    return canonicalize_port_for(value, "");
}

ErrorOr<std::string> canonicalize_pathname(std::string_view value) {
    if (value.empty())
        return std::string();
    // The parse would add a slash to text that lacks one, such as a literal after a group. "/-"
    // goes in front instead and two characters come off the result: "b.c" is parsed as "/-b.c" and
    // returns as "b.c".
    bool leading_slash = value[0] == '/';
    std::string path = leading_slash ? std::string() : std::string("/-");
    for (char c : without_tabs_and_newlines(value)) {
        // In the path state of a parse that starts there, these do not end
        // the path; the whole-URL parse used here would treat them otherwise.
        auto byte = static_cast<unsigned char>(c);
        if (c == '?' || c == '#' || byte <= 0x20) {
            static constexpr char kHex[] = "0123456789ABCDEF";
            // '?' is 0x3F, so the digits 3 and F give "%3F". The unsigned byte keeps non-ASCII
            // characters out of the <= 0x20 test and both table indexes within 0 to 15.
            path += '%';
            path += kHex[byte >> 4];
            path += kHex[byte & 0xF];
        } else {
            path.push_back(c);
        }
    }
    // The fixed scheme and host make the text a complete URL, so the parser's own path rules
    // apply, dot segments included: "/a/../b" becomes "/b".
    auto url = parse_url("https://dummy.invalid" + path);
    if (url.is_error())
        return pattern_error("invalid path");
    std::string result = url.value().path;
    if (!leading_slash)
        result.erase(0, std::min<std::size_t>(2, result.size()));
    return result;
}

// For schemes that are not special. The path is taken as opaque text, so dot segments and slashes
// stay as written.
ErrorOr<std::string> canonicalize_opaque_pathname(std::string_view value) {
    return percent_encode(without_tabs_and_newlines(value), PercentEncodeSet::C0Control);
}

ErrorOr<std::string> canonicalize_search(std::string_view value) {
    return percent_encode(without_tabs_and_newlines(value), PercentEncodeSet::SpecialQuery);
}

ErrorOr<std::string> canonicalize_hash(std::string_view value) {
    return percent_encode(without_tabs_and_newlines(value), PercentEncodeSet::Fragment);
}

// Looks at raw pattern text, where the bracket may follow a group's '{' or an escaping backslash:
// "[::1]", "{[::1]}" and "\[::1]" all qualify. The length test makes input[1] readable.
bool is_ipv6_hostname_pattern(std::string_view input) {
    if (input.size() < 2)
        return false;
    return input[0] == '[' || ((input[0] == '{' || input[0] == '\\') && input[1] == '[');
}
Init process_pattern_init(Init init) {
    if (init[kProtocol] && init[kProtocol]->ends_with(':'))
        init[kProtocol]->pop_back();
    if (init[kSearch] && init[kSearch]->starts_with('?'))
        init[kSearch]->erase(0, 1);
    if (init[kHash] && init[kHash]->starts_with('#'))
        init[kHash]->erase(0, 1);
    return init;
}

base::ErrorOr<std::array<std::string, kComponentCount>> process_url_init(const Init& given) {
    Init init = process_pattern_init(given);
    std::array<std::string, kComponentCount> out;
    // An unset component reads as empty. The views point into the local init, which must stay
    // unchanged while they are in use.
    auto value = [&](Component component) -> std::string_view {
        return init[component] ? std::string_view(*init[component]) : std::string_view();
    };
    out[kProtocol] = TRY(canonicalize_protocol(value(kProtocol)));
    out[kUsername] = TRY(canonicalize_userinfo(value(kUsername)));
    out[kPassword] = TRY(canonicalize_userinfo(value(kPassword)));
    out[kHostname] = TRY(canonicalize_hostname(value(kHostname)));
    // The protocol has to be done first: its canonical form decides here whether the port is a
    // default, and below which path encoder runs. An empty protocol takes the ordinary path
    // encoder.
    out[kPort] = TRY(canonicalize_port_for(value(kPort), out[kProtocol]));
    if (out[kProtocol].empty() || is_special_scheme(out[kProtocol]))
        out[kPathname] = TRY(canonicalize_pathname(value(kPathname)));
    else
        out[kPathname] = TRY(canonicalize_opaque_pathname(value(kPathname)));
    out[kSearch] = TRY(canonicalize_search(value(kSearch)));
    out[kHash] = TRY(canonicalize_hash(value(kHash)));
    return out;
}

}  // namespace framework::acl::url_pattern
