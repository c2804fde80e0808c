/*
 * Splits a version string into three numbers, a pre-release part and build metadata, refusing text
 * that departs from the format. SemanticVersion::parse cuts off the optional tails first, checks
 * their identifiers, then reads the dotted numbers. The pieces are views into the caller's text
 * until they are copied into the result.
 */
#include <framework/context.h>

#include <charconv>

namespace framework {
namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

bool is_identifier_char(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// `text` is the whole version and serves the messages. `0` is accepted, `01` is not.
base::ErrorOr<std::uint64_t> parse_number(std::string_view digits, std::string_view text) {
    if (digits.empty())
        return base::Error::from_string("version " + std::string(text) + ": a number is missing");
    if (digits.size() > 1 && digits[0] == '0')
        return base::Error::from_string("version " + std::string(text) + ": leading zero");
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // from_chars stops at the first non-digit, so `1a` leaves `end` short. A value past 64 bits,
    // such as 18446744073709551616, sets `ec`.
    if (ec != std::errc{} || end != digits.data() + digits.size())
        return base::Error::from_string("version " + std::string(text) + ": bad number");
    return value;
}

// Dot-separated identifiers of [0-9A-Za-z-], none empty; numeric ones of a
// pre-release part may not have leading zeros.
bool valid_identifiers(std::string_view part, bool numeric_without_leading_zero) {
    if (part.empty())
        return false;
    std::size_t start = 0;
    while (true) {
        std::size_t dot = part.find('.', start);
        std::string_view id = part.substr(start, dot == std::string_view::npos ? dot : dot - start);
        // After a trailing dot `start` equals the length, which substr allows: `a.` ends here with
        // an empty identifier.
        if (id.empty())
            return false;
        bool all_digits = true;
        for (char c : id) {
            if (!is_identifier_char(c))
                return false;
            all_digits = all_digits && is_digit(c);
        }
        if (numeric_without_leading_zero && all_digits && id.size() > 1 && id[0] == '0')
            return false;
        if (dot == std::string_view::npos)
            return true;
        start = dot + 1;
    }
}

}  // namespace

base::ErrorOr<SemanticVersion> SemanticVersion::parse(std::string_view text) {
    std::string_view rest = text;
    std::string_view build;
    // Build metadata goes first because it may contain a dash: `1.2.3+b-7` would otherwise be cut
    // inside `b-7`.
    if (auto plus = rest.find('+'); plus != std::string_view::npos) {
        build = rest.substr(plus + 1);
        rest = rest.substr(0, plus);
        if (!valid_identifiers(build, false))
            return base::Error::from_string("version " + std::string(text) + ": bad build metadata");
    }
    std::string_view pre;
    // The first dash counts, so `1.0.0-a-b` has the pre-release `a-b`.
    if (auto dash = rest.find('-'); dash != std::string_view::npos) {
        pre = rest.substr(dash + 1);
        rest = rest.substr(0, dash);
        if (!valid_identifiers(pre, true))
            return base::Error::from_string("version " + std::string(text) + ": bad pre-release");
    }

    std::uint64_t numbers[3];
    for (int i = 0; i < 3; ++i) {
        std::size_t dot = rest.find('.');
        if ((i < 2) != (dot != std::string_view::npos))
            return base::Error::from_string("version " + std::string(text) + ": expected MAJOR.MINOR.PATCH");
        numbers[i] = TRY(parse_number(rest.substr(0, dot), text));
        rest = dot == std::string_view::npos ? std::string_view{} : rest.substr(dot + 1);
    }

    framework::SemanticVersion version;
    version.major = numbers[0];
    version.minor = numbers[1];
    version.patch = numbers[2];
    version.pre_release = std::string(pre);
    version.build_metadata = std::string(build);
    return version;
}

}  // namespace framework
