// Compiling one component and matching component values. A component made
// only of literals and wildcards is matched without a regular expression,
// since a check runs on every page call.
#include "steps.h"

#include <algorithm>
#include <charconv>

namespace framework::acl::url_pattern {

using base::ErrorOr;

namespace {

// Literal runs and wildcards without modifiers need no regular expression.
bool fits_piece_matcher(const std::vector<Part>& parts) {
    return std::all_of(parts.begin(), parts.end(), [](const Part& part) {
        return part.modifier == Modifier::kNone &&
               (part.type == PartType::kFixedText || part.type == PartType::kFullWildcard ||
                part.type == PartType::kSegmentWildcard);
    });
}

}  // namespace

ErrorOr<ComponentMatcher> compile_component(std::string_view input, Encoder encode, const Options& options) {
    auto tokens = TRY(tokenize(decode_utf8(input), Policy::kStrict));
    auto parts = TRY(parse_pattern_string(std::move(tokens), options, encode));
    ComponentMatcher matcher;
    matcher.delimiter = options.delimiter;
    matcher.has_regexp_groups = std::any_of(parts.begin(), parts.end(),
                                            [](const Part& part) { return part.type == PartType::kRegexp; });
    if (!fits_piece_matcher(parts)) {
        matcher.use_regex = true;
        try {
            matcher.regex = std::regex(generate_regexp(parts, options),
                                       std::regex::ECMAScript | std::regex::nosubs | std::regex::optimize);
        } catch (const std::regex_error&) {
            return pattern_error("a group holds an invalid regular expression");
        }
        return matcher;
    }
    for (const auto& part : parts) {
        auto literal = [&](const std::string& text) {
            if (text.empty())
                return;
            if (!matcher.pieces.empty() && matcher.pieces.back().kind == ComponentMatcher::Piece::kLiteral)
                matcher.pieces.back().text += text;
            else
                matcher.pieces.push_back({ComponentMatcher::Piece::kLiteral, text});
        };
        if (part.type == PartType::kFixedText) {
            literal(part.value);
            continue;
        }
        literal(part.prefix);
        // A segment wildcard is one or more characters other than the delimiter.
        matcher.pieces.push_back({part.type == PartType::kFullWildcard ? ComponentMatcher::Piece::kAny
                                                                       : ComponentMatcher::Piece::kSegment,
                                  ""});
        literal(part.suffix);
    }
    matcher.has_segment = std::any_of(matcher.pieces.begin(), matcher.pieces.end(), [](const auto& piece) {
        return piece.kind == ComponentMatcher::Piece::kSegment;
    });
    return matcher;
}

bool matches_special_scheme(const ComponentMatcher& protocol) {
    return std::any_of(std::begin(kSpecialSchemes), std::end(kSpecialSchemes),
                       [&](std::string_view scheme) { return protocol.matches(scheme); });
}

// Literal runs between "match anything" pieces: taking each run at its
// leftmost place is enough, as for a '*' glob.
bool ComponentMatcher::matches_literals_and_any(std::string_view value) const {
    std::size_t first = 0, last = pieces.size();
    if (pieces.front().kind == Piece::kLiteral) {
        if (!value.starts_with(pieces.front().text))
            return false;
        value.remove_prefix(pieces.front().text.size());
        first = 1;
    }
    if (last > first && pieces.back().kind == Piece::kLiteral) {
        if (!value.ends_with(pieces.back().text))
            return false;
        value.remove_suffix(pieces.back().text.size());
        --last;
    } else if (last == first) {
        return value.empty();
    }
    for (std::size_t i = first; i < last; ++i) {
        if (pieces[i].kind != Piece::kLiteral)
            continue;
        auto at = value.find(pieces[i].text);
        if (at == std::string_view::npos)
            return false;
        value.remove_prefix(at + pieces[i].text.size());
    }
    return true;
}

// A boolean match over literal runs and wildcards: the set of input
// positions reachable after each piece, so no input can make it backtrack.
bool ComponentMatcher::matches(std::string_view value) const {
    if (use_regex) {
        try {
            return std::regex_match(value.begin(), value.end(), regex);
        } catch (const std::regex_error&) {
            return false;  // too complex for the engine: admit nothing
        }
    }
    if (pieces.size() == 1 && pieces[0].kind == Piece::kLiteral)
        return value == pieces[0].text;
    if (pieces.size() == 1 && pieces[0].kind == Piece::kAny)
        return true;
    if (pieces.empty())
        return value.empty();
    if (!has_segment)
        return matches_literals_and_any(value);
    std::vector<char> reach(value.size() + 1, 0), next(value.size() + 1, 0);
    reach[0] = 1;
    for (const auto& piece : pieces) {
        std::fill(next.begin(), next.end(), 0);
        bool any = false;
        for (std::size_t at = 0; at <= value.size(); ++at) {
            if (!reach[at])
                continue;
            switch (piece.kind) {
            case Piece::kLiteral:
                if (value.substr(at).starts_with(piece.text)) {
                    next[at + piece.text.size()] = 1;
                    any = true;
                }
                break;
            case Piece::kAny:
                std::fill(next.begin() + static_cast<std::ptrdiff_t>(at), next.end(), 1);
                any = true;
                at = value.size();  // every later position is already reachable
                break;
            case Piece::kSegment:
                for (std::size_t end = at + 1; end <= value.size(); ++end) {
                    if (delimiter && value[end - 1] == delimiter)
                        break;
                    next[end] = 1;
                    any = true;
                }
                break;
            }
        }
        if (!any)
            return false;
        reach.swap(next);
    }
    return reach[value.size()] != 0;
}

bool Compiled::matches(const Components& values) const {
    for (std::size_t i = 0; i < kComponentCount; ++i) {
        if (!components[i].matches(values[i]))
            return false;
    }
    return true;
}

bool Compiled::matches(const Url& url) const {
    char port[8];
    std::size_t port_length = 0;
    if (url.port)
        port_length = static_cast<std::size_t>(std::to_chars(port, port + sizeof port, *url.port).ptr - port);
    static const std::string kEmpty;
    return matches({url.scheme, url.username, url.password, url.host ? std::string_view(*url.host) : kEmpty,
                    std::string_view(port, port_length), url.path,
                    url.query ? std::string_view(*url.query) : kEmpty,
                    url.fragment ? std::string_view(*url.fragment) : kEmpty});
}

}  // namespace framework::acl::url_pattern
