// Compiling one component and matching component values. A component of
// "*", a literal, or literal runs and wildcards without modifiers is matched
// by hand, since a check runs on every page call; any other goes to RE2.
// Either way a match takes time linear in the value, which is the page's.
#include "steps.h"

#include <re2/re2.h>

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

ErrorOr<std::shared_ptr<const re2::RE2>> compile_regexp(const std::string& expression) {
    re2::RE2::Options options;
    options.set_log_errors(false);
    options.set_never_capture(true);  // a match here is only ever yes or no
    auto regexp = std::make_shared<const re2::RE2>(expression, options);
    if (!regexp->ok())
        return pattern_error("a group holds an invalid regular expression");
    return regexp;
}

}  // namespace

ErrorOr<ComponentMatcher> compile_component(std::string_view input, Encoder encode, const Options& options) {
    auto tokens = TRY(tokenize(decode_utf8(input), Policy::kStrict));
    auto parts = TRY(parse_pattern_string(std::move(tokens), options, encode));
    ComponentMatcher matcher;
    matcher.delimiter = options.delimiter;
    if (!fits_piece_matcher(parts)) {
        matcher.kind = ComponentMatcher::Kind::kRegexp;
        matcher.regexp = TRY(compile_regexp(generate_regexp(parts, options)));
        return matcher;
    }
    auto& pieces = matcher.pieces;
    auto literal = [&](const std::string& text) {
        if (text.empty())
            return;
        if (!pieces.empty() && pieces.back().kind == ComponentMatcher::Piece::kLiteral)
            pieces.back().text += text;
        else
            pieces.push_back({ComponentMatcher::Piece::kLiteral, text});
    };
    for (const auto& part : parts) {
        if (part.type == PartType::kFixedText) {
            literal(part.value);
            continue;
        }
        literal(part.prefix);
        // A segment wildcard is one or more characters other than the delimiter.
        pieces.push_back({part.type == PartType::kFullWildcard ? ComponentMatcher::Piece::kAny
                                                               : ComponentMatcher::Piece::kSegment,
                          ""});
        literal(part.suffix);
    }
    matcher.has_segment = std::any_of(pieces.begin(), pieces.end(), [](const auto& piece) {
        return piece.kind == ComponentMatcher::Piece::kSegment;
    });
    if (pieces.empty()) {
        matcher.kind = ComponentMatcher::Kind::kExact;
    } else if (pieces.size() == 1 && pieces[0].kind == ComponentMatcher::Piece::kLiteral) {
        matcher.kind = ComponentMatcher::Kind::kExact;
        matcher.exact = std::move(pieces[0].text);
        pieces.clear();
    } else if (pieces.size() == 1 && pieces[0].kind == ComponentMatcher::Piece::kAny) {
        matcher.kind = ComponentMatcher::Kind::kEverything;
        pieces.clear();
    } else {
        matcher.kind = ComponentMatcher::Kind::kPieces;
    }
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
        if (!detail::starts_with(value, pieces.front().text))
            return false;
        value.remove_prefix(pieces.front().text.size());
        first = 1;
    }
    if (last > first && pieces.back().kind == Piece::kLiteral) {
        if (!detail::ends_with(value, pieces.back().text))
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

// The set of value positions reachable after each piece, swept once per
// piece: no input can make it backtrack, and a wildcard's reach is filled in
// one pass rather than from each start, so the work is the value's length
// times the number of pieces.
bool ComponentMatcher::matches_pieces(std::string_view value) const {
    if (!has_segment)
        return matches_literals_and_any(value);
    const std::size_t size = value.size() + 1;
    std::vector<char> reach(size, 0), next(size, 0);
    reach[0] = 1;
    for (const auto& piece : pieces) {
        std::fill(next.begin(), next.end(), 0);
        bool any = false;
        switch (piece.kind) {
        case Piece::kLiteral:
            for (std::size_t at = 0; at + piece.text.size() < size; ++at) {
                if (reach[at] && detail::starts_with(value.substr(at), piece.text)) {
                    next[at + piece.text.size()] = 1;
                    any = true;
                }
            }
            break;
        case Piece::kAny: {
            auto first = std::find(reach.begin(), reach.end(), 1);
            if (first != reach.end()) {
                std::fill(next.begin() + (first - reach.begin()), next.end(), 1);
                any = true;
            }
            break;
        }
        case Piece::kSegment: {
            // A run of one or more non-delimiters from any reachable start.
            bool open = false;
            for (std::size_t at = 0; at < size; ++at) {
                if (open && at > 0) {
                    if (delimiter && value[at - 1] == delimiter) {
                        open = false;
                    } else {
                        next[at] = 1;
                        any = true;
                    }
                }
                if (reach[at])
                    open = true;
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

bool ComponentMatcher::matches(std::string_view value) const {
    switch (kind) {
    case Kind::kEverything:
        return true;
    case Kind::kExact:
        return detail::equal(value, exact);
    case Kind::kPieces:
        return matches_pieces(value);
    case Kind::kRegexp:
        return regexp && re2::RE2::FullMatch(value, *regexp);
    }
    return false;
}

namespace {

// The host first: it is where an address of another site most often differs.
constexpr Component kCheckOrder[] = {kHostname, kProtocol, kPort,   kPathname,
                                     kUsername, kPassword, kSearch, kHash};

}  // namespace

bool Compiled::matches(const Components& values) const {
    for (Component component : kCheckOrder) {
        const auto& matcher = components[component];
        if (!matcher.matches_everything() && !matcher.matches(values[component]))
            return false;
    }
    return true;
}

bool Compiled::matches(const Url& url) const {
    static const std::string kEmpty;
    for (Component component : kCheckOrder) {
        const auto& matcher = components[component];
        if (matcher.matches_everything())
            continue;
        std::string_view value;
        char port[8];
        switch (component) {
        case kProtocol:
            value = url.scheme;
            break;
        case kUsername:
            value = url.username;
            break;
        case kPassword:
            value = url.password;
            break;
        case kHostname:
            value = url.host ? std::string_view(*url.host) : kEmpty;
            break;
        case kPort:
            if (url.port)
                value = std::string_view(
                    port,
                    static_cast<std::size_t>(std::to_chars(port, port + sizeof port, *url.port).ptr - port));
            break;
        case kPathname:
            value = url.path;
            break;
        case kSearch:
            value = url.query ? std::string_view(*url.query) : kEmpty;
            break;
        case kHash:
            value = url.fragment ? std::string_view(*url.fragment) : kEmpty;
            break;
        }
        if (!matcher.matches(value))
            return false;
    }
    return true;
}

}  // namespace framework::acl::url_pattern
