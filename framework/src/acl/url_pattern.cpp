// URL patterns after the WHATWG URL Pattern standard
// (https://urlpattern.spec.whatwg.org/): the tokenizer, the pattern-string
// parser, constructor-string parsing, the component encoders and the
// regular-expression generation follow its algorithms step by step. A
// component made only of literals and wildcards is matched without a regular
// expression, since a check runs on every page call.
//
// Patterns come from the application's build-time tables; the URLs matched
// against them come from the engine and are untrusted page addresses.
#include "url_pattern_internal.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <charconv>

namespace framework::acl {

namespace url_pattern {

namespace {

using base::Error;
using base::ErrorOr;

Error pattern_error(std::string_view reason) {
    return Error::from_string("invalid URL pattern: " + std::string(reason));
}

// ---- Code points ----

std::u32string decode_utf8(std::string_view input) {
    std::u32string out;
    out.reserve(input.size());
    for (std::size_t i = 0; i < input.size();) {
        auto byte = static_cast<unsigned char>(input[i]);
        char32_t cp = 0xFFFD;
        std::size_t length = 1;
        if (byte < 0x80) {
            cp = byte;
        } else {
            std::size_t need = byte >= 0xF0 ? 3 : byte >= 0xE0 ? 2 : byte >= 0xC0 ? 1 : 0;
            if (need && byte < 0xF5 && i + need < input.size()) {
                char32_t value = byte & (0x3F >> need);
                bool ok = true;
                for (std::size_t k = 1; k <= need; ++k) {
                    auto next = static_cast<unsigned char>(input[i + k]);
                    if ((next & 0xC0) != 0x80) {
                        ok = false;
                        break;
                    }
                    value = (value << 6) | (next & 0x3F);
                }
                if (ok) {
                    cp = value;
                    length = need + 1;
                }
            }
        }
        out.push_back(cp);
        i += length;
    }
    return out;
}

void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

std::string encode_utf8(std::u32string_view input) {
    std::string out;
    out.reserve(input.size());
    for (char32_t cp : input)
        append_utf8(out, cp);
    return out;
}

bool is_valid_name_code_point(char32_t cp, bool first) {
    if (cp < 0x80) {
        if (cp == '$' || cp == '_' || (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z'))
            return true;
        return !first && cp >= '0' && cp <= '9';
    }
    if (!first && (cp == 0x200C || cp == 0x200D))
        return true;
    return u_hasBinaryProperty(static_cast<UChar32>(cp), first ? UCHAR_ID_START : UCHAR_ID_CONTINUE);
}

// ---- Tokenizer ----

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

enum class Policy { kStrict, kLenient };

class Tokenizer {
public:
    Tokenizer(std::u32string_view input, Policy policy) : input_(input), policy_(policy) {}

    ErrorOr<std::vector<Token>> run() {
        while (index_ < input_.size()) {
            seek_and_get(index_);
            if (cp_ == '*') {
                add_default(TokenType::kAsterisk);
            } else if (cp_ == '+' || cp_ == '?') {
                add_default(TokenType::kOtherModifier);
            } else if (cp_ == '\\') {
                if (index_ == input_.size() - 1) {
                    TRY(error(next_, index_));
                    continue;
                }
                std::size_t escaped_index = next_;
                get_next();
                add(TokenType::kEscapedChar, next_, escaped_index, next_ - escaped_index);
            } else if (cp_ == '{') {
                add_default(TokenType::kOpen);
            } else if (cp_ == '}') {
                add_default(TokenType::kClose);
            } else if (cp_ == ':') {
                TRY(name());
            } else if (cp_ == '(') {
                TRY(regexp());
            } else {
                add_default(TokenType::kChar);
            }
        }
        add(TokenType::kEnd, index_, index_, 0);
        return std::move(tokens_);
    }

private:
    void get_next() { cp_ = input_[next_++]; }
    void seek_and_get(std::size_t index) {
        next_ = index;
        get_next();
    }
    void add(TokenType type, std::size_t next_position, std::size_t value_position,
             std::size_t value_length) {
        tokens_.push_back({type, index_, std::u32string(input_.substr(value_position, value_length))});
        index_ = next_position;
    }
    void add_default(TokenType type) { add(type, next_, index_, next_ - index_); }
    ErrorOr<void> error(std::size_t next_position, std::size_t value_position) {
        if (policy_ == Policy::kStrict)
            return pattern_error("unexpected character in pattern");
        add(TokenType::kInvalidChar, next_position, value_position, next_position - value_position);
        return {};
    }

    ErrorOr<void> name() {
        std::size_t position = next_;
        std::size_t start = position;
        while (position < input_.size()) {
            seek_and_get(position);
            if (!is_valid_name_code_point(cp_, position == start))
                break;
            position = next_;
        }
        if (position <= start)
            return error(start, index_);
        add(TokenType::kName, position, start, position - start);
        return {};
    }

    ErrorOr<void> regexp() {
        std::size_t depth = 1;
        std::size_t position = next_;
        std::size_t start = position;
        bool failed = false;
        while (position < input_.size()) {
            seek_and_get(position);
            if (cp_ >= 0x80 || (position == start && cp_ == '?')) {
                TRY(error(start, index_));
                failed = true;
                break;
            }
            if (cp_ == '\\') {
                if (position == input_.size() - 1) {
                    TRY(error(start, index_));
                    failed = true;
                    break;
                }
                get_next();
                if (cp_ >= 0x80) {
                    TRY(error(start, index_));
                    failed = true;
                    break;
                }
                position = next_;
                continue;
            }
            if (cp_ == ')') {
                if (--depth == 0) {
                    position = next_;
                    break;
                }
            } else if (cp_ == '(') {
                ++depth;
                if (position == input_.size() - 1) {
                    TRY(error(start, index_));
                    failed = true;
                    break;
                }
                std::size_t temporary = next_;
                get_next();
                if (cp_ != '?') {
                    TRY(error(start, index_));
                    failed = true;
                    break;
                }
                next_ = temporary;
            }
            position = next_;
        }
        if (failed)
            return {};
        if (depth != 0)
            return error(start, index_);
        std::size_t length = position - start - 1;
        if (length == 0)
            return error(start, index_);
        add(TokenType::kRegexp, position, start, length);
        return {};
    }

    std::u32string_view input_;
    Policy policy_;
    std::vector<Token> tokens_;
    std::size_t index_ = 0;
    std::size_t next_ = 0;
    char32_t cp_ = 0;
};

// ---- Pattern strings ----

enum class Modifier { kNone, kOptional, kZeroOrMore, kOneOrMore };
enum class PartType { kFixedText, kRegexp, kSegmentWildcard, kFullWildcard };

struct Part {
    PartType type;
    std::string value;  // fixed text, or the regular expression of a kRegexp part
    Modifier modifier = Modifier::kNone;
    std::string name;
    std::string prefix;
    std::string suffix;
};

struct Options {
    char delimiter = 0;  // 0: none
    char prefix = 0;
};
constexpr Options kDefaultOptions{};
constexpr Options kHostnameOptions{'.', 0};
constexpr Options kPathnameOptions{'/', '/'};

using Encoder = ErrorOr<std::string> (*)(std::string_view);

std::string escape_regexp(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (std::string_view(".+*?^${}()[]|/\\").find(c) != std::string_view::npos)
            out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

// The standard's text for a segment wildcard; compared with group texts.
std::string segment_wildcard_text(const Options& options) {
    return "[^" + escape_regexp(options.delimiter ? std::string(1, options.delimiter) : std::string()) +
           "]+?";
}
constexpr std::string_view kFullWildcard = ".*";

// Groups are read as Unicode-mode regular expressions, where an escape of a
// character without a meaning is an error; std::regex would take it as the
// character itself.
bool has_valid_escapes(std::u32string_view regexp) {
    constexpr std::u32string_view kEscapable = U"^$\\.*+?()[]{}|/-dDwWsSbBfnrtv0cxukpP123456789";
    for (std::size_t i = 0; i < regexp.size(); ++i) {
        if (regexp[i] != '\\')
            continue;
        if (i + 1 >= regexp.size() || kEscapable.find(regexp[i + 1]) == std::u32string_view::npos)
            return false;
        ++i;
    }
    return true;
}

class PatternParser {
public:
    PatternParser(std::vector<Token> tokens, const Options& options, Encoder encode)
        : tokens_(std::move(tokens)), options_(options), encode_(encode),
          segment_wildcard_(segment_wildcard_text(options)) {}

    ErrorOr<std::vector<Part>> run() {
        while (index_ < tokens_.size()) {
            const Token* char_token = consume(TokenType::kChar);
            const Token* name_token = consume(TokenType::kName);
            const Token* regexp_or_wildcard = consume_regexp_or_wildcard(name_token);
            if (name_token || regexp_or_wildcard) {
                std::string prefix = char_token ? encode_utf8(char_token->value) : std::string();
                if (!prefix.empty() && !(options_.prefix && prefix == std::string(1, options_.prefix))) {
                    pending_ += prefix;
                    prefix.clear();
                }
                TRY(flush_pending());
                const Token* modifier = consume_modifier();
                TRY(add_part(prefix, name_token, regexp_or_wildcard, "", modifier));
                continue;
            }
            const Token* fixed = char_token ? char_token : consume(TokenType::kEscapedChar);
            if (fixed) {
                pending_ += encode_utf8(fixed->value);
                continue;
            }
            if (consume(TokenType::kOpen)) {
                std::string prefix = consume_text();
                const Token* inner_name = consume(TokenType::kName);
                const Token* inner_regexp = consume_regexp_or_wildcard(inner_name);
                std::string suffix = consume_text();
                if (!consume(TokenType::kClose))
                    return pattern_error("a group is not closed");
                const Token* modifier = consume_modifier();
                TRY(add_part(prefix, inner_name, inner_regexp, suffix, modifier));
                continue;
            }
            TRY(flush_pending());
            if (!consume(TokenType::kEnd))
                return pattern_error("unexpected token in pattern");
        }
        return std::move(parts_);
    }

private:
    const Token* consume(TokenType type) {
        if (index_ >= tokens_.size() || tokens_[index_].type != type)
            return nullptr;
        return &tokens_[index_++];
    }
    const Token* consume_modifier() {
        if (auto* token = consume(TokenType::kOtherModifier))
            return token;
        return consume(TokenType::kAsterisk);
    }
    const Token* consume_regexp_or_wildcard(const Token* name_token) {
        const Token* token = consume(TokenType::kRegexp);
        if (!name_token && !token)
            token = consume(TokenType::kAsterisk);
        return token;
    }
    std::string consume_text() {
        std::string result;
        for (;;) {
            const Token* token = consume(TokenType::kChar);
            if (!token)
                token = consume(TokenType::kEscapedChar);
            if (!token)
                return result;
            result += encode_utf8(token->value);
        }
    }
    ErrorOr<void> flush_pending() {
        if (pending_.empty())
            return {};
        auto encoded = TRY(encode_(pending_));
        pending_.clear();
        parts_.push_back({PartType::kFixedText, std::move(encoded), Modifier::kNone, "", "", ""});
        return {};
    }
    ErrorOr<void> add_part(const std::string& prefix, const Token* name_token,
                           const Token* regexp_or_wildcard, const std::string& suffix,
                           const Token* modifier_token) {
        Modifier modifier = Modifier::kNone;
        if (modifier_token) {
            char32_t m = modifier_token->value[0];
            modifier = m == '?'   ? Modifier::kOptional
                       : m == '*' ? Modifier::kZeroOrMore
                                  : Modifier::kOneOrMore;
        }
        if (!name_token && !regexp_or_wildcard && modifier == Modifier::kNone) {
            pending_ += prefix;
            return {};
        }
        TRY(flush_pending());
        if (!name_token && !regexp_or_wildcard) {
            if (prefix.empty())
                return {};
            auto encoded = TRY(encode_(prefix));
            parts_.push_back({PartType::kFixedText, std::move(encoded), modifier, "", "", ""});
            return {};
        }
        if (regexp_or_wildcard && regexp_or_wildcard->type == TokenType::kRegexp &&
            !has_valid_escapes(regexp_or_wildcard->value))
            return pattern_error("a group holds an invalid regular expression");
        std::string regexp_value;
        if (!regexp_or_wildcard)
            regexp_value = segment_wildcard_;
        else if (regexp_or_wildcard->type == TokenType::kAsterisk)
            regexp_value = kFullWildcard;
        else
            regexp_value = encode_utf8(regexp_or_wildcard->value);
        PartType type = PartType::kRegexp;
        if (regexp_value == segment_wildcard_) {
            type = PartType::kSegmentWildcard;
            regexp_value.clear();
        } else if (regexp_value == kFullWildcard) {
            type = PartType::kFullWildcard;
            regexp_value.clear();
        }
        std::string name;
        if (name_token)
            name = encode_utf8(name_token->value);
        else
            name = std::to_string(next_numeric_name_++);
        for (const auto& part : parts_) {
            if (part.name == name)
                return pattern_error("a group name is used twice");
        }
        auto encoded_prefix = TRY(encode_(prefix));
        auto encoded_suffix = TRY(encode_(suffix));
        parts_.push_back({type, std::move(regexp_value), modifier, std::move(name), std::move(encoded_prefix),
                          std::move(encoded_suffix)});
        return {};
    }

    std::vector<Token> tokens_;
    Options options_;
    Encoder encode_;
    std::string segment_wildcard_;
    std::vector<Part> parts_;
    std::string pending_;
    std::size_t index_ = 0;
    std::size_t next_numeric_name_ = 0;
};

const char* modifier_text(Modifier modifier) {
    switch (modifier) {
    case Modifier::kOptional:
        return "?";
    case Modifier::kZeroOrMore:
        return "*";
    case Modifier::kOneOrMore:
        return "+";
    case Modifier::kNone:
        break;
    }
    return "";
}

// The standard's regular expression for a part list, in the ECMAScript
// dialect of std::regex ("[^]" has no equivalent there).
std::string generate_regexp(const std::vector<Part>& parts, const Options& options) {
    std::string segment = options.delimiter ? segment_wildcard_text(options) : std::string("[\\s\\S]+?");
    std::string result = "^";
    for (const auto& part : parts) {
        if (part.type == PartType::kFixedText) {
            if (part.modifier == Modifier::kNone)
                result += escape_regexp(part.value);
            else
                result += "(?:" + escape_regexp(part.value) + ")" + modifier_text(part.modifier);
            continue;
        }
        std::string value = part.type == PartType::kSegmentWildcard ? segment
                            : part.type == PartType::kFullWildcard  ? std::string("[\\s\\S]*")
                                                                    : part.value;
        bool single = part.modifier == Modifier::kNone || part.modifier == Modifier::kOptional;
        if (part.prefix.empty() && part.suffix.empty()) {
            if (single)
                result += "(" + value + ")" + modifier_text(part.modifier);
            else
                result += "((?:" + value + ")" + modifier_text(part.modifier) + ")";
            continue;
        }
        std::string prefix = escape_regexp(part.prefix);
        std::string suffix = escape_regexp(part.suffix);
        if (single) {
            result += "(?:" + prefix + "(" + value + ")" + suffix + ")" + modifier_text(part.modifier);
            continue;
        }
        result += "(?:" + prefix + "((?:" + value + ")(?:" + suffix + prefix + "(?:" + value + "))*)" +
                  suffix + ")";
        if (part.modifier == Modifier::kZeroOrMore)
            result += "?";
    }
    return result + "$";
}

// Literal runs and wildcards without modifiers need no regular expression.
bool fits_piece_matcher(const std::vector<Part>& parts) {
    return std::all_of(parts.begin(), parts.end(), [](const Part& part) {
        return part.modifier == Modifier::kNone &&
               (part.type == PartType::kFixedText || part.type == PartType::kFullWildcard ||
                part.type == PartType::kSegmentWildcard);
    });
}

ErrorOr<ComponentMatcher> compile_component(std::string_view input, Encoder encode, const Options& options) {
    auto tokens = TRY(Tokenizer(decode_utf8(input), Policy::kStrict).run());
    auto parts = TRY(PatternParser(std::move(tokens), options, encode).run());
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

// ---- Component encoders (the standard's "canonicalize a ..." steps) ----

std::string without_tabs_and_newlines(std::string_view value) {
    std::string out;
    for (char c : value) {
        if (c != '\t' && c != '\n' && c != '\r')
            out.push_back(c);
    }
    return out;
}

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
    if (value.empty())
        return std::string();
    auto parsed = parse_host(value, true);
    if (parsed.is_error())
        return pattern_error("invalid host");
    return parsed.release_value();
}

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

ErrorOr<std::string> canonicalize_port_for(std::string_view value, std::string_view protocol) {
    if (value.empty())
        return std::string();
    std::string input = without_tabs_and_newlines(value);
    std::size_t digits = 0;
    while (digits < input.size() && input[digits] >= '0' && input[digits] <= '9')
        ++digits;
    if (digits == 0 || digits != input.size())
        return pattern_error("invalid port");
    unsigned long port = 0;
    for (std::size_t i = 0; i < digits; ++i) {
        port = port * 10 + static_cast<unsigned long>(input[i] - '0');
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

ErrorOr<std::string> canonicalize_port(std::string_view value) {
    return canonicalize_port_for(value, "");
}

ErrorOr<std::string> canonicalize_pathname(std::string_view value) {
    if (value.empty())
        return std::string();
    bool leading_slash = value[0] == '/';
    std::string path = leading_slash ? std::string() : std::string("/-");
    for (char c : without_tabs_and_newlines(value)) {
        // In the path state of a parse that starts there, these do not end
        // the path; the whole-URL parse used here would treat them otherwise.
        auto byte = static_cast<unsigned char>(c);
        if (c == '?' || c == '#' || byte <= 0x20) {
            static constexpr char kHex[] = "0123456789ABCDEF";
            path += '%';
            path += kHex[byte >> 4];
            path += kHex[byte & 0xF];
        } else {
            path.push_back(c);
        }
    }
    auto url = parse_url("https://dummy.invalid" + path);
    if (url.is_error())
        return pattern_error("invalid path");
    std::string result = url.value().path;
    if (!leading_slash)
        result.erase(0, std::min<std::size_t>(2, result.size()));
    return result;
}

ErrorOr<std::string> canonicalize_opaque_pathname(std::string_view value) {
    return percent_encode(without_tabs_and_newlines(value), PercentEncodeSet::C0Control);
}

ErrorOr<std::string> canonicalize_search(std::string_view value) {
    return percent_encode(without_tabs_and_newlines(value), PercentEncodeSet::SpecialQuery);
}

ErrorOr<std::string> canonicalize_hash(std::string_view value) {
    return percent_encode(without_tabs_and_newlines(value), PercentEncodeSet::Fragment);
}

constexpr std::string_view kSpecialSchemes[] = {"ftp", "file", "http", "https", "ws", "wss"};

bool matches_special_scheme(const ComponentMatcher& protocol) {
    return std::any_of(std::begin(kSpecialSchemes), std::end(kSpecialSchemes),
                       [&](std::string_view scheme) { return protocol.matches(scheme); });
}

bool is_ipv6_hostname_pattern(std::string_view input) {
    if (input.size() < 2)
        return false;
    return input[0] == '[' || ((input[0] == '{' || input[0] == '\\') && input[1] == '[');
}

// ---- Constructor strings ----

class ConstructorParser {
public:
    explicit ConstructorParser(std::string_view input) : input_(decode_utf8(input)) {}

    ErrorOr<Init> run() {
        tokens_ = TRY(Tokenizer(input_, Policy::kLenient).run());
        while (token_index_ < tokens_.size()) {
            token_increment_ = 1;
            if (tokens_[token_index_].type == TokenType::kEnd) {
                if (state_ == State::kInit) {
                    rewind();
                    if (is_hash_prefix())
                        change_state(State::kHash, 1);
                    else if (is_search_prefix())
                        change_state(State::kSearch, 1);
                    else
                        change_state(State::kPathname, 0);
                    token_index_ += token_increment_;
                    continue;
                }
                if (state_ == State::kAuthority) {
                    rewind_and_set_state(State::kHostname);
                    token_index_ += token_increment_;
                    continue;
                }
                change_state(State::kDone, 0);
                break;
            }
            if (tokens_[token_index_].type == TokenType::kOpen) {
                ++group_depth_;
                token_index_ += token_increment_;
                continue;
            }
            if (group_depth_ > 0) {
                if (tokens_[token_index_].type == TokenType::kClose) {
                    --group_depth_;
                } else {
                    token_index_ += token_increment_;
                    continue;
                }
            }
            TRY(step());
            token_index_ += token_increment_;
        }
        if (result_[kHostname] && !result_[kPort])
            result_[kPort] = std::string();
        return result_;
    }

private:
    enum class State {
        kInit,
        kProtocol,
        kAuthority,
        kUsername,
        kPassword,
        kHostname,
        kPort,
        kPathname,
        kSearch,
        kHash,
        kDone
    };

    ErrorOr<void> step() {
        switch (state_) {
        case State::kInit:
            if (is_char(token_index_, ':'))
                rewind_and_set_state(State::kProtocol);
            break;
        case State::kProtocol:
            if (is_char(token_index_, ':')) {
                TRY(compute_special_scheme());
                State next = State::kPathname;
                std::size_t skip = 1;
                if (is_char(token_index_ + 1, '/') && is_char(token_index_ + 2, '/')) {
                    next = State::kAuthority;
                    skip = 3;
                } else if (special_scheme_) {
                    next = State::kAuthority;
                }
                change_state(next, skip);
            }
            break;
        case State::kAuthority:
            if (is_char(token_index_, '@'))
                rewind_and_set_state(State::kUsername);
            else if (is_char(token_index_, '/') || is_search_prefix() || is_hash_prefix())
                rewind_and_set_state(State::kHostname);
            break;
        case State::kUsername:
            if (is_char(token_index_, ':'))
                change_state(State::kPassword, 1);
            else if (is_char(token_index_, '@'))
                change_state(State::kHostname, 1);
            break;
        case State::kPassword:
            if (is_char(token_index_, '@'))
                change_state(State::kHostname, 1);
            break;
        case State::kHostname:
            if (is_char(token_index_, '['))
                ++ipv6_depth_;
            else if (is_char(token_index_, ']'))
                --ipv6_depth_;
            else if (is_char(token_index_, ':') && ipv6_depth_ == 0)
                change_state(State::kPort, 1);
            else if (is_char(token_index_, '/'))
                change_state(State::kPathname, 0);
            else if (is_search_prefix())
                change_state(State::kSearch, 1);
            else if (is_hash_prefix())
                change_state(State::kHash, 1);
            break;
        case State::kPort:
            if (is_char(token_index_, '/'))
                change_state(State::kPathname, 0);
            else if (is_search_prefix())
                change_state(State::kSearch, 1);
            else if (is_hash_prefix())
                change_state(State::kHash, 1);
            break;
        case State::kPathname:
            if (is_search_prefix())
                change_state(State::kSearch, 1);
            else if (is_hash_prefix())
                change_state(State::kHash, 1);
            break;
        case State::kSearch:
            if (is_hash_prefix())
                change_state(State::kHash, 1);
            break;
        case State::kHash:
        case State::kDone:
            break;
        }
        return {};
    }

    static std::optional<Component> component_of(State state) {
        switch (state) {
        case State::kProtocol:
            return kProtocol;
        case State::kUsername:
            return kUsername;
        case State::kPassword:
            return kPassword;
        case State::kHostname:
            return kHostname;
        case State::kPort:
            return kPort;
        case State::kPathname:
            return kPathname;
        case State::kSearch:
            return kSearch;
        case State::kHash:
            return kHash;
        default:
            return std::nullopt;
        }
    }

    void change_state(State next, std::size_t skip) {
        if (auto component = component_of(state_))
            result_[*component] = component_string();
        if (state_ != State::kInit && next != State::kDone) {
            auto rank = [](State s) { return static_cast<int>(s); };
            // protocol, authority, username, password come before the host.
            bool before_host = rank(state_) <= rank(State::kPassword);
            bool before_path = rank(state_) <= rank(State::kPort);
            bool before_search = rank(state_) <= rank(State::kPathname);
            if (before_host &&
                (next == State::kPort || next == State::kPathname || next == State::kSearch ||
                 next == State::kHash) &&
                !result_[kHostname])
                result_[kHostname] = std::string();
            if (before_path && (next == State::kSearch || next == State::kHash) && !result_[kPathname])
                result_[kPathname] = special_scheme_ ? "/" : "";
            if (before_search && next == State::kHash && !result_[kSearch])
                result_[kSearch] = std::string();
        }
        state_ = next;
        token_index_ += skip;
        component_start_ = token_index_;
        token_increment_ = 0;
    }

    void rewind() {
        token_index_ = component_start_;
        token_increment_ = 0;
    }
    void rewind_and_set_state(State state) {
        rewind();
        state_ = state;
    }

    const Token& safe_token(std::size_t index) const {
        return index < tokens_.size() ? tokens_[index] : tokens_.back();
    }
    bool is_char(std::size_t index, char32_t value) const {
        const Token& token = safe_token(index);
        if (token.value.size() != 1 || token.value[0] != value)
            return false;
        return token.type == TokenType::kChar || token.type == TokenType::kEscapedChar ||
               token.type == TokenType::kInvalidChar;
    }
    bool is_search_prefix() const {
        if (is_char(token_index_, '?'))
            return true;
        const Token& token = tokens_[token_index_];
        if (token.value != U"?")
            return false;
        if (token_index_ == 0)
            return true;
        auto previous = safe_token(token_index_ - 1).type;
        return !(previous == TokenType::kName || previous == TokenType::kRegexp ||
                 previous == TokenType::kClose || previous == TokenType::kAsterisk);
    }
    bool is_hash_prefix() const { return is_char(token_index_, '#'); }

    std::string component_string() const {
        std::size_t start = safe_token(component_start_).index;
        std::size_t end = tokens_[token_index_].index;
        return encode_utf8(std::u32string_view(input_).substr(start, end - start));
    }

    ErrorOr<void> compute_special_scheme() {
        auto protocol = TRY(compile_component(component_string(), canonicalize_protocol, kDefaultOptions));
        special_scheme_ = matches_special_scheme(protocol);
        return {};
    }

    std::u32string input_;
    std::vector<Token> tokens_;
    Init result_;
    std::size_t component_start_ = 0;
    std::size_t token_index_ = 0;
    std::size_t token_increment_ = 1;
    std::size_t group_depth_ = 0;
    std::size_t ipv6_depth_ = 0;
    bool special_scheme_ = false;
    State state_ = State::kInit;
};

}  // namespace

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

base::ErrorOr<Init> parse_constructor_string(std::string_view input) {
    return ConstructorParser(input).run();
}

base::ErrorOr<Compiled> compile_init(Init init) {
    for (auto& component : init) {
        if (!component)
            component = "*";
    }
    if (std::find(std::begin(kSpecialSchemes), std::end(kSpecialSchemes), *init[kProtocol]) !=
        std::end(kSpecialSchemes)) {
        auto port = default_port(*init[kProtocol]);
        if (port && *init[kPort] == std::to_string(*port))
            init[kPort] = std::string();
    }
    Compiled compiled;
    auto& c = compiled.components;
    c[kProtocol] = TRY(compile_component(*init[kProtocol], canonicalize_protocol, kDefaultOptions));
    c[kUsername] = TRY(compile_component(*init[kUsername], canonicalize_userinfo, kDefaultOptions));
    c[kPassword] = TRY(compile_component(*init[kPassword], canonicalize_userinfo, kDefaultOptions));
    c[kHostname] = TRY(compile_component(
        *init[kHostname],
        is_ipv6_hostname_pattern(*init[kHostname]) ? canonicalize_ipv6_hostname : canonicalize_hostname,
        kHostnameOptions));
    c[kPort] = TRY(compile_component(*init[kPort], canonicalize_port, kDefaultOptions));
    if (matches_special_scheme(c[kProtocol]))
        c[kPathname] = TRY(compile_component(*init[kPathname], canonicalize_pathname, kPathnameOptions));
    else
        c[kPathname] =
            TRY(compile_component(*init[kPathname], canonicalize_opaque_pathname, kDefaultOptions));
    c[kSearch] = TRY(compile_component(*init[kSearch], canonicalize_search, kDefaultOptions));
    c[kHash] = TRY(compile_component(*init[kHash], canonicalize_hash, kDefaultOptions));
    return compiled;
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
    auto value = [&](Component component) -> std::string_view {
        return init[component] ? std::string_view(*init[component]) : std::string_view();
    };
    out[kProtocol] = TRY(canonicalize_protocol(value(kProtocol)));
    out[kUsername] = TRY(canonicalize_userinfo(value(kUsername)));
    out[kPassword] = TRY(canonicalize_userinfo(value(kPassword)));
    out[kHostname] = TRY(canonicalize_hostname(value(kHostname)));
    out[kPort] = TRY(canonicalize_port_for(value(kPort), out[kProtocol]));
    if (out[kProtocol].empty() || is_special_scheme(out[kProtocol]))
        out[kPathname] = TRY(canonicalize_pathname(value(kPathname)));
    else
        out[kPathname] = TRY(canonicalize_opaque_pathname(value(kPathname)));
    out[kSearch] = TRY(canonicalize_search(value(kSearch)));
    out[kHash] = TRY(canonicalize_hash(value(kHash)));
    return out;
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

}  // namespace url_pattern

struct UrlPattern::Compiled {
    url_pattern::Compiled pattern;
};

base::ErrorOr<UrlPattern> UrlPattern::compile(std::string_view text) {
    using namespace url_pattern;
    auto init = TRY(parse_constructor_string(text));
    if (!init[kProtocol])
        return base::Error::from_string("invalid URL pattern: no scheme in \"" + std::string(text) + "\"");
    // The framework's rule: a pattern that names no path, query or fragment
    // admits any.
    if (!init[kPathname] || init[kPathname]->empty() || *init[kPathname] == "/")
        init[kPathname] = "*";
    for (auto component : {kSearch, kHash}) {
        if (!init[component] || init[component]->empty())
            init[component] = "*";
    }
    auto compiled = TRY(compile_init(std::move(init)));
    UrlPattern pattern;
    pattern.text_ = std::string(text);
    pattern.compiled_ = std::make_shared<const Compiled>(Compiled{std::move(compiled)});
    return pattern;
}

bool UrlPattern::matches(const Url& url) const {
    return compiled_ && compiled_->pattern.matches(url);
}

}  // namespace framework::acl
