// The URL pattern machinery behind UrlPattern, open to the access check's own
// tests: constructor-string parsing, component compilation and matching by
// components, in the standard's form (without the framework's defaults).
#pragma once

#include <framework/acl.h>

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace re2 {
class RE2;
}

namespace framework::acl::url_pattern {

enum Component : std::size_t { kProtocol, kUsername, kPassword, kHostname, kPort, kPathname, kSearch, kHash };
inline constexpr std::size_t kComponentCount = 8;

// A URLPatternInit: the component pattern strings that were given.
using Init = std::array<std::optional<std::string>, kComponentCount>;
using Components = std::array<std::string_view, kComponentCount>;

// The standard's "parse a constructor string".
base::ErrorOr<Init> parse_constructor_string(std::string_view input);

// One compiled component. Most components are "*", a literal or
// literal-and-wildcard runs; those match without a regular expression. The
// rest run on RE2, so every match takes time linear in the value.
class ComponentMatcher {
public:
    bool matches(std::string_view value) const;
    // "*": every value matches, so a check skips the component.
    bool matches_everything() const { return kind == Kind::kEverything; }

    enum class Kind { kEverything, kExact, kPieces, kRegexp };
    struct Piece {
        enum Kind { kLiteral, kAny, kSegment } kind;
        std::string text;  // kLiteral only
    };
    Kind kind = Kind::kExact;
    std::string exact;                       // kExact
    std::vector<Piece> pieces;               // kPieces
    char delimiter = 0;                      // what a kSegment piece never crosses (0: none)
    bool has_segment = false;                // a kSegment piece is among the pieces
    std::shared_ptr<const re2::RE2> regexp;  // kRegexp

private:
    bool matches_literals_and_any(std::string_view value) const;
    bool matches_pieces(std::string_view value) const;
};

struct Compiled {
    std::array<ComponentMatcher, kComponentCount> components;
    bool matches(const Components& values) const;
    bool matches(const Url& url) const;
};

// The standard's pattern creation from an init of the "pattern" kind: a
// missing component becomes "*", and a special scheme's default port "".
base::ErrorOr<Compiled> compile_init(Init init);

// The standard's processing of an init of the "pattern" kind given as
// separate components: strips a trailing ':' from the scheme and a leading
// '?' or '#' from the query and fragment.
Init process_pattern_init(Init init);

// The standard's processing of an init of the "url" kind (the matching input
// given as separate components): each one canonicalized, a missing one "".
base::ErrorOr<std::array<std::string, kComponentCount>> process_url_init(const Init& init);

}  // namespace framework::acl::url_pattern
