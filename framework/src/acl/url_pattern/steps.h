// The URL Pattern standard's algorithms as the files of this folder share
// them: tokens (tokenizer.cpp), parts (parser.cpp), the regular expression of
// a part list (regexp.cpp), the component encoders (canonicalize.cpp), the
// constructor-string parser (constructor_string.cpp) and component matching
// (matcher.cpp).
#pragma once

#include "../url_pattern_internal.h"

#include <string>
#include <string_view>
#include <vector>

namespace framework::acl::url_pattern {

base::Error pattern_error(std::string_view reason);

// ---- Code points ----

// Invalid UTF-8 sequences become U+FFFD, as the standard's UTF-8 decode does.
std::u32string decode_utf8(std::string_view input);
std::string encode_utf8(std::u32string_view input);

// ---- Tokens ----

enum class TokenType {
    kOpen,
    kClose,
    kRegexp,
    kName,
    kChar,
    kEscapedChar,
    kOtherModifier,
    kAsterisk,
    kEnd,
    kInvalidChar
};

struct Token {
    TokenType type;
    std::size_t index;  // code point index of the token in the input
    std::u32string value;
};

// Strict: a malformed piece is an error. Lenient: it becomes an
// invalid-char token (constructor strings are tokenized so).
enum class Policy { kStrict, kLenient };

// The standard's "tokenize".
base::ErrorOr<std::vector<Token>> tokenize(std::u32string_view input, Policy policy);

// ---- Parts ----

enum class Modifier { kNone, kOptional, kZeroOrMore, kOneOrMore };
enum class PartType { kFixedText, kRegexp, kSegmentWildcard, kFullWildcard };

struct Part {
    PartType type;
    std::string value;  // fixed text, or a kRegexp part's expression in RE2's syntax
    Modifier modifier = Modifier::kNone;
    std::string name;
    std::string prefix;
    std::string suffix;
};

struct Options {
    char delimiter = 0;  // 0: none
    char prefix = 0;
};
inline constexpr Options kDefaultOptions{};
inline constexpr Options kHostnameOptions{'.', 0};
inline constexpr Options kPathnameOptions{'/', '/'};

// An encoding callback: canonicalizes the fixed text of one component.
using Encoder = base::ErrorOr<std::string> (*)(std::string_view);

// The standard's "parse a pattern string", from its tokens.
base::ErrorOr<std::vector<Part>> parse_pattern_string(std::vector<Token> tokens, const Options& options,
                                                      Encoder encode);

// ---- Regular expressions ----

std::string escape_regexp(std::string_view text);
// The standard's text for a segment wildcard; compared with group texts.
std::string segment_wildcard_text(const Options& options);
inline constexpr std::string_view kFullWildcard = ".*";
// A regexp group's ECMAScript (Unicode mode) text in RE2's syntax, or an
// error for what ECMAScript refuses or only a backtracking engine can run.
base::ErrorOr<std::string> translate_regexp_group(std::string_view ecmascript);
// The whole component's expression, in RE2's syntax.
std::string generate_regexp(const std::vector<Part>& parts, const Options& options);

// ---- Component encoders (the standard's "canonicalize a ..." steps) ----

base::ErrorOr<std::string> canonicalize_protocol(std::string_view value);
base::ErrorOr<std::string> canonicalize_userinfo(std::string_view value);
base::ErrorOr<std::string> canonicalize_hostname(std::string_view value);
base::ErrorOr<std::string> canonicalize_ipv6_hostname(std::string_view value);
base::ErrorOr<std::string> canonicalize_port(std::string_view value);
base::ErrorOr<std::string> canonicalize_port_for(std::string_view value, std::string_view protocol);
base::ErrorOr<std::string> canonicalize_pathname(std::string_view value);
base::ErrorOr<std::string> canonicalize_opaque_pathname(std::string_view value);
base::ErrorOr<std::string> canonicalize_search(std::string_view value);
base::ErrorOr<std::string> canonicalize_hash(std::string_view value);

inline constexpr std::string_view kSpecialSchemes[] = {"ftp", "file", "http", "https", "ws", "wss"};
bool is_ipv6_hostname_pattern(std::string_view input);

// ---- Components ----

// The standard's "compile a component".
base::ErrorOr<ComponentMatcher> compile_component(std::string_view input, Encoder encode,
                                                  const Options& options);
// The standard's "protocol component matches a special scheme".
bool matches_special_scheme(const ComponentMatcher& protocol);

}  // namespace framework::acl::url_pattern
