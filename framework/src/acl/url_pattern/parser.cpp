// The standard's "parse a pattern string": tokens become a part list of fixed
// text, named and numbered groups with their prefix, suffix and modifier.
#include "steps.h"

namespace framework::acl::url_pattern {

using base::ErrorOr;

namespace {

// Reads the tokens once from left to right. Literal text gathers in pending_ until a group or the
// end forces it out, so that the encoder sees a whole run such as "example.com" and not single
// characters. run() moves the parts out, so an object is good for one call.
class PatternParser {
public:
    PatternParser(std::vector<Token> tokens, const Options& options, Encoder encode)
        : tokens_(std::move(tokens)), options_(options), encode_(encode),
          segment_wildcard_(segment_wildcard_text(options)) {}

    ErrorOr<std::vector<Part>> run() {
        while (index_ < tokens_.size()) {
            // The order of these calls is the grammar: an optional character, then a name, then an
            // expression or wildcard. The pointers stay valid because tokens_ is never resized.
            const Token* char_token = consume(TokenType::kChar);
            const Token* name_token = consume(TokenType::kName);
            const Token* regexp_or_wildcard = consume_regexp_or_wildcard(name_token);
            if (name_token || regexp_or_wildcard) {
                std::string prefix = char_token ? encode_utf8(char_token->value) : std::string();
                // Only the option's prefix character is tied to the group. With '/' as prefix,
                // "/:id?" makes the slash optional too, while in "a:id?" the 'a' is a literal that
                // must be present.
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
            // A braced group holds text, at most one name or expression, then more text.
            // "{-:id.jpg}?" gives prefix "-", name "id" and suffix ".jpg", all optional together.
            if (consume(TokenType::kOpen)) {
                std::string prefix = consume_text();
                const Token* inner_name = consume(TokenType::kName);
                const Token* inner_regexp = consume_regexp_or_wildcard(inner_name);
                std::string suffix = consume_text();
                // A second name or expression inside the braces also ends up here, because only
                // text can follow the first.
                if (!consume(TokenType::kClose))
                    return pattern_error("a group is not closed");
                const Token* modifier = consume_modifier();
                TRY(add_part(prefix, inner_name, inner_regexp, suffix, modifier));
                continue;
            }
            // Whatever is left must be the end token. A modifier with no group before it fails
            // here, as in "a+".
            TRY(flush_pending());
            if (!consume(TokenType::kEnd))
                return pattern_error("unexpected token in pattern");
        }
        return std::move(parts_);
    }

private:
    // Advances only on a match, so callers can try one type after another at the same position.
    const Token* consume(TokenType type) {
        if (index_ >= tokens_.size() || tokens_[index_].type != type)
            return nullptr;
        return &tokens_[index_++];
    }
    // An asterisk straight after a group repeats that group. In "**" the first is the wildcard and
    // the second its modifier.
    const Token* consume_modifier() {
        if (auto* token = consume(TokenType::kOtherModifier))
            return token;
        return consume(TokenType::kAsterisk);
    }
    const Token* consume_regexp_or_wildcard(const Token* name_token) {
        const Token* token = consume(TokenType::kRegexp);
        // After a name the asterisk is left for consume_modifier, so ":id*" repeats "id" instead
        // of adding a wildcard.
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
    // Must run before a group is appended, or the literal in front of it would land behind it in
    // parts_.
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
        // Braces without a modifier change nothing, so their text joins the pending run and
        // "a{b}c" is encoded as "abc". The suffix is empty here, since consume_text took all the
        // text as prefix.
        if (!name_token && !regexp_or_wildcard && modifier == Modifier::kNone) {
            pending_ += prefix;
            return {};
        }
        TRY(flush_pending());
        // Text alone with a modifier, as in "{abc}?", becomes a fixed part that carries the
        // modifier. An empty "{}?" adds no part.
        if (!name_token && !regexp_or_wildcard) {
            if (prefix.empty())
                return {};
            auto encoded = TRY(encode_(prefix));
            parts_.push_back({PartType::kFixedText, std::move(encoded), modifier, "", "", ""});
            return {};
        }
        std::string regexp_value;
        if (!regexp_or_wildcard)
            regexp_value = segment_wildcard_;
        else if (regexp_or_wildcard->type == TokenType::kAsterisk)
            regexp_value = kFullWildcard;
        else
            regexp_value = encode_utf8(regexp_or_wildcard->value);
        PartType type = PartType::kRegexp;
        // The text decides, not the token: an expression spelled like one of the wildcards becomes
        // that wildcard. Without a modifier it can then be matched without RE2.
        if (regexp_value == segment_wildcard_) {
            type = PartType::kSegmentWildcard;
            regexp_value.clear();
        } else if (regexp_value == kFullWildcard) {
            type = PartType::kFullWildcard;
            regexp_value.clear();
        } else {
            regexp_value = TRY(translate_regexp_group(regexp_value));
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
        // Prefix and suffix are encoded apart from the neighbouring literals because the modifier
        // covers them together with the group.
        auto encoded_prefix = TRY(encode_(prefix));
        auto encoded_suffix = TRY(encode_(suffix));
        parts_.push_back({type, std::move(regexp_value), modifier, std::move(name), std::move(encoded_prefix),
                          std::move(encoded_suffix)});
        return {};
    }

    std::vector<Token> tokens_;
    Options options_;
    Encoder encode_;
    // Built from the options once. It serves both as the expression of a bare name and as the text
    // that add_part compares groups with.
    std::string segment_wildcard_;
    std::vector<Part> parts_;
    // Literal text as written, not yet encoded.
    std::string pending_;
    std::size_t index_ = 0;
    std::size_t next_numeric_name_ = 0;
};

}  // namespace

ErrorOr<std::vector<Part>> parse_pattern_string(std::vector<Token> tokens, const Options& options,
                                                Encoder encode) {
    return PatternParser(std::move(tokens), options, encode).run();
}

}  // namespace framework::acl::url_pattern
