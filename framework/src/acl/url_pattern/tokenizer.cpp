// Code points and the standard's tokenizer: a pattern string becomes a token
// list (names, regexp groups, modifiers, braces, plain and escaped characters).
#include "steps.h"

#include <unicode/uchar.h>

namespace framework::acl::url_pattern {

using base::Error;
using base::ErrorOr;

namespace {

// The lead byte carries the length mark and the top bits, and each further byte six more: U+20AC
// becomes E2 82 AC. The caller must pass a valid code point, as neither surrogates nor the upper
// bound are checked.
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

// Names follow the identifier rules of ECMAScript: digits and the two zero-width joiners (U+200C,
// U+200D) are allowed except in first place, and ICU decides about the rest of Unicode.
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
// index_ is where the current token starts, next_ is the read position and cp_ the code point read
// last. Scanning moves next_ freely; only add() moves index_, so a token is taken as a whole or
// not at all.
class Tokenizer {
public:
    Tokenizer(std::u32string_view input, Policy policy) : input_(input), policy_(policy) {}

    ErrorOr<std::vector<Token>> run() {
        // Each round either adds a token, which moves index_ forward, or returns an error, so the
        // loop ends.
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
                // The token's value is the escaped character alone, while its index is that of the
                // backslash: "\:" gives ":" at the backslash's position.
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
        // The list ends with an empty kEnd token whose index is the input's length.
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
    // Under kStrict the whole run fails here. Under kLenient this succeeds after adding an
    // invalid-char token, so a caller must stop its own scan instead of adding a second token.
    ErrorOr<void> error(std::size_t next_position, std::size_t value_position) {
        if (policy_ == Policy::kStrict)
            return pattern_error("unexpected character in pattern");
        add(TokenType::kInvalidChar, next_position, value_position, next_position - value_position);
        return {};
    }

    // For ":id/" start is 1 and position stops at 3, on the '/', so the token is "id". position is
    // used instead of next_ because next_ has already passed the character that ended the name.
    // With no name at all, a lenient run marks the ':' alone as invalid and goes on behind it.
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

    // depth counts the open parentheses, the first included. Those inside a character class count
    // too, so a ')' there must be escaped: "([)])" ends at the first ')' and yields the group text
    // "[".
    ErrorOr<void> regexp() {
        std::size_t depth = 1;
        std::size_t position = next_;
        std::size_t start = position;
        bool failed = false;
        while (position < input_.size()) {
            seek_and_get(position);
            // In a lenient run only the '(' becomes an invalid-char token; index_ then stands on
            // start, and the group's text is read again as ordinary pattern characters.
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
                // The escaped character is skipped along with its backslash, so "\(" and "\)"
                // leave depth unchanged.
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
                // Looks one character ahead: a nested group must begin with "(?", so a plain
                // capturing one is refused. Restoring next_ lets the loop read the '?' itself.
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
        // position is past the closing ')', which the 1 takes off again: for "(\d+)" start is 1
        // and position 5, giving the 3 characters "\d+". An empty "()" is an error.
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

}  // namespace

Error pattern_error(std::string_view reason) {
    return Error::from_string("invalid URL pattern: " + std::string(reason));
}

std::u32string decode_utf8(std::string_view input) {
    // Cleaning the input first is what lets the loop trust each lead byte and read the bytes after
    // it without a bounds check.
    std::string valid = to_valid_utf8(input);
    std::u32string out;
    out.reserve(valid.size());
    for (std::size_t i = 0; i < valid.size();) {
        auto byte = static_cast<unsigned char>(valid[i]);
        std::size_t length = byte < 0x80 ? 1 : byte < 0xE0 ? 2 : byte < 0xF0 ? 3 : 4;
        // The mask drops the lead byte's length mark: 0x1F for two bytes, 0x0F for three, 0x07 for
        // four. E2 82 AC starts with 2, then becomes 0x82 and finally 0x20AC.
        char32_t cp = length == 1 ? byte : byte & (0x7F >> length);
        for (std::size_t k = 1; k < length; ++k)
            cp = (cp << 6) | (static_cast<unsigned char>(valid[i + k]) & 0x3F);
        out.push_back(cp);
        i += length;
    }
    return out;
}

std::string encode_utf8(std::u32string_view input) {
    std::string out;
    out.reserve(input.size());
    for (char32_t cp : input)
        append_utf8(out, cp);
    return out;
}

ErrorOr<std::vector<Token>> tokenize(std::u32string_view input, Policy policy) {
    return Tokenizer(input, policy).run();
}

}  // namespace framework::acl::url_pattern
