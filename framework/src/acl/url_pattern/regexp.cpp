// The standard's regular expression of a part list, written for RE2, whose
// automata match in time linear in the input: the address a pattern meets is
// the page's, so no pattern may let it choose how long a match takes.
//
// A regexp group is written in ECMAScript's Unicode-mode grammar; the
// translation below carries it over to RE2's syntax with the same meaning and
// refuses what RE2 cannot run without backtracking (lookaround assertions and
// backreferences) and what ECMAScript itself refuses in Unicode mode.
#include "steps.h"

#include <algorithm>

namespace framework::acl::url_pattern {

using base::ErrorOr;

namespace {

// kNone gives an empty string, so callers can append the result without testing the modifier
// first.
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

base::Error group_error(std::string_view reason) {
    return pattern_error("a group holds " + std::string(reason));
}

bool is_hex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
// The argument must already have passed is_hex. OR-ing 0x20 folds upper case to lower: 'B' (0x42)
// becomes 'b' (0x62), and 98 - 97 + 10 gives 11.
unsigned long hex_value(char c) {
    return static_cast<unsigned long>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
}
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}
bool is_alpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Digits are taken from the low end and inserted at the front. The do-while runs once even for 0,
// so NUL yields "\x{0}" rather than an empty pair of braces.
std::string code_point_escape(unsigned long cp) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string digits;
    do {
        digits.insert(digits.begin(), kHex[cp & 0xF]);
        cp >>= 4;
    } while (cp);
    return "\\x{" + digits + "}";
}

// ECMAScript's \s: WhiteSpace and LineTerminator. RE2's own \s lacks \v and
// everything past ASCII.
constexpr std::string_view kSpaceItems = "\\t\\n\\v\\f\\r\\x{FEFF}\\x{2028}\\x{2029}\\p{Zs}";
// ECMAScript's '.' without the s flag: anything but a line terminator.
constexpr std::string_view kDot = "[^\\n\\r\\x{2028}\\x{2029}]";

// A single pass over the group's text: at_ is the read position, out_ collects the RE2 text, and
// the handlers share both. Each handler starts with at_ just past the character that selected it
// and leaves at_ past everything it consumed.
class GroupTranslator {
public:
    explicit GroupTranslator(std::string_view input) : in_(input) {}

    // Works byte by byte, which is enough because the tokenizer refuses non-ASCII code points
    // inside a regexp group. The result is moved out of out_, so an instance serves one call.
    ErrorOr<std::string> run() {
        while (at_ < in_.size()) {
            char c = in_[at_++];
            switch (c) {
            case '\\':
                TRY(escape(false));
                // "\b" and "\B" match a position, not a character, so a quantifier after them is
                // refused. The flag is read right after escape(), which resets it on entry.
                quantifiable_ = !assertion_escape_;
                break;
            case '[':
                TRY(character_class());
                quantifiable_ = true;
                break;
            case '(':
                TRY(open_group());
                // Nothing has been matched yet inside the new group, so "(?:*a)" is refused. The
                // matching ')' makes the group as a whole quantifiable.
                quantifiable_ = false;
                break;
            case ')':
                out_ += ')';
                quantifiable_ = true;
                break;
            case '.':
                out_ += kDot;
                quantifiable_ = true;
                break;
            case '*':
            case '+':
            case '?':
                TRY(quantifier(std::string(1, c)));
                break;
            case '{':
                TRY(braced_quantifier());
                break;
            case '}':
            case ']':
                return group_error("a lone '" + std::string(1, c) + "'");
            case '^':
            case '$':
            case '|':
                out_ += c;
                // Anchors and the start of an alternative are no atoms either: "a|*" and "^+" end
                // in an error from quantifier().
                quantifiable_ = false;
                break;
            default:
                out_ += c;
                quantifiable_ = true;
                break;
            }
        }
        return std::move(out_);
    }

private:
    ErrorOr<void> quantifier(std::string text) {
        if (!quantifiable_)
            return group_error("a quantifier without an atom");
        if (at_ < in_.size() && in_[at_] == '?')
            text += in_[at_++];  // lazy: the same language
        out_ += text;
        quantifiable_ = false;
        return {};
    }

    // {n}, {n,}, {n,m}; in Unicode mode any other '{' is an error.
    ErrorOr<void> braced_quantifier() {
        // Looks ahead with end and moves at_ only once the closing brace is found. For "a{2,}" at_
        // stands on '2', end passes the digit and the comma and stops on '}', and the text becomes
        // "{2,}". "{,5}" has no leading digit and is refused.
        std::size_t end = at_;
        while (end < in_.size() && is_digit(in_[end]))
            ++end;
        bool digits = end > at_;
        if (digits && end < in_.size() && in_[end] == ',') {
            ++end;
            while (end < in_.size() && is_digit(in_[end]))
                ++end;
        }
        if (!digits || end >= in_.size() || in_[end] != '}')
            return group_error("a lone '{'");
        std::string text = "{" + std::string(in_.substr(at_, end - at_)) + "}";
        at_ = end + 1;
        return quantifier(std::move(text));
    }

    // Every accepted kind is written as the non-capturing "(?:", so a group's own parentheses add
    // no captures to the one that generate_regexp puts around the part.
    ErrorOr<void> open_group() {
        // The tokenizer lets only "(?" open a group inside a regexp group.
        if (in_.substr(at_).starts_with("?:")) {
            at_ += 2;
            out_ += "(?:";
            return {};
        }
        auto rest = in_.substr(at_);
        // These tests must come before the one for "?<", which would otherwise take the
        // lookbehinds "?<=" and "?<!" for the start of a group name.
        if (rest.starts_with("?=") || rest.starts_with("?!") || rest.starts_with("?<=") ||
            rest.starts_with("?<!"))
            return group_error("a lookaround assertion, which needs backtracking");
        if (rest.starts_with("?<")) {
            // A named group: the name only matters to captures, which a match
            // here never reports.
            auto close = rest.find('>');
            // Positions count from the '?': in "?<year>" the '>' is at 6, the name is the 4
            // characters from 2, and at_ moves on by 7. A '>' at 2 means the name is empty.
            if (close == std::string_view::npos || close == 2)
                return group_error("an unnamed named group");
            std::string name(rest.substr(2, close - 2));
            for (std::size_t i = 0; i < name.size(); ++i) {
                char c = name[i];
                if (!(is_alpha(c) || c == '_' || c == '$' || (i > 0 && is_digit(c))))
                    return group_error("an invalid group name");
            }
            // The name is dropped from the output, so RE2 cannot notice a repeated one; the check
            // has to happen here.
            if (std::find(names_.begin(), names_.end(), name) != names_.end())
                return group_error("a group name twice");
            names_.push_back(std::move(name));
            at_ += close + 1;
            out_ += "(?:";
            return {};
        }
        return group_error("an unknown group kind");
    }

    // \u{...}, \uXXXX (a surrogate pair read as one code point), \xXX, \cX,
    // \0: all become RE2's \x{...}.
    ErrorOr<bool> code_point(char kind) {
        // Reads exactly count hex digits, or returns nothing and leaves at_ where it was. The
        // surrogate branch below depends on that distinction.
        auto hex_run = [&](std::size_t count) -> std::optional<unsigned long> {
            if (at_ + count > in_.size())
                return std::nullopt;
            unsigned long value = 0;
            for (std::size_t i = 0; i < count; ++i) {
                if (!is_hex(in_[at_ + i]))
                    return std::nullopt;
                value = value * 16 + hex_value(in_[at_ + i]);
            }
            at_ += count;
            return value;
        };
        unsigned long cp = 0;
        switch (kind) {
        case 'x': {
            auto value = hex_run(2);
            if (!value)
                return group_error("an invalid \\x escape");
            cp = *value;
            break;
        }
        case 'c':
            if (at_ >= in_.size() || !is_alpha(in_[at_]))
                return group_error("an invalid \\c escape");
            // The control character is the letter's value modulo 32, the same for both cases: 'J'
            // is 74 and 'j' is 106, and both give 10, the line feed.
            cp = static_cast<unsigned long>(in_[at_++]) % 32;
            break;
        case '0':
            // "\0" means NUL only when no digit follows; "\01" is refused instead of being read as
            // NUL and a literal '1'.
            if (at_ < in_.size() && is_digit(in_[at_]))
                return group_error("an octal escape");
            cp = 0;
            break;
        case 'u':
            if (at_ < in_.size() && in_[at_] == '{') {
                auto close = in_.find('}', at_);
                if (close == std::string_view::npos || close == at_ + 1)
                    return group_error("an invalid \\u escape");
                for (++at_; at_ < close; ++at_) {
                    if (!is_hex(in_[at_]))
                        return group_error("an invalid \\u escape");
                    cp = cp * 16 + hex_value(in_[at_]);
                    if (cp > 0x10FFFF)
                        return group_error("an invalid \\u escape");
                }
                ++at_;
            } else {
                auto value = hex_run(4);
                if (!value)
                    return group_error("an invalid \\u escape");
                cp = *value;
                if (cp >= 0xD800 && cp <= 0xDBFF && in_.substr(at_).starts_with("\\u")) {
                    std::size_t saved = at_;
                    at_ += 2;
                    auto low = hex_run(4);
                    if (low && *low >= 0xDC00 && *low <= 0xDFFF)
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (*low - 0xDC00);
                    else
                        at_ = saved;
                }
            }
            // A lone surrogate is no code point of UTF-8 text.
            if (cp >= 0xD800 && cp <= 0xDFFF)
                return group_error("a lone surrogate");
            break;
        default:
            return false;
        }
        out_ += code_point_escape(cp);
        return true;
    }

    // \p{...} and \P{...}: a general category or a script, as RE2 names them.
    ErrorOr<void> property(char kind) {
        if (at_ >= in_.size() || in_[at_] != '{')
            return group_error("an invalid property escape");
        auto close = in_.find('}', at_);
        if (close == std::string_view::npos)
            return group_error("an invalid property escape");
        std::string_view name = in_.substr(at_ + 1, close - at_ - 1);
        // Only the value is kept, since RE2 takes the bare name: "gc=Lu" becomes "Lu" and
        // "Script=Greek" becomes "Greek". At most one prefix is removed.
        for (std::string_view prefix : {"General_Category=", "gc=", "Script=", "sc="}) {
            if (name.starts_with(prefix)) {
                name.remove_prefix(prefix.size());
                break;
            }
        }
        // Only letters and underscores may remain. This refuses other "name=value" properties by
        // their '=', and also a leading '^', which RE2 would read as a negation.
        if (name.empty() ||
            !std::all_of(name.begin(), name.end(), [](char c) { return is_alpha(c) || c == '_'; }))
            return group_error("an invalid property escape");
        out_ += '\\';
        out_ += kind;
        out_ += "{" + std::string(name) + "}";
        at_ = close + 1;
        return {};
    }

    // Called with at_ just past the backslash, both from run() and from character_class().
    // in_class matters where a translation would be wrong between brackets or where the escape
    // itself changes meaning there.
    ErrorOr<void> escape(bool in_class) {
        assertion_escape_ = false;
        if (at_ >= in_.size())
            return group_error("a trailing backslash");
        char c = in_[at_++];
        switch (c) {
        case 'd':
        case 'D':
        case 'w':
        case 'W':
        case 'f':
        case 'n':
        case 'r':
        case 't':
        case 'v':
            out_ += '\\';
            out_ += c;
            return {};
        case 's':
            // Inside a class the items join the surrounding list, so "[\sa]" stays one class;
            // outside they need brackets of their own.
            out_ += in_class ? std::string(kSpaceItems) : "[" + std::string(kSpaceItems) + "]";
            return {};
        case 'S':
            // The complement is written as a bracketed "[^...]" set, which cannot be spliced into
            // another class as a list of items.
            if (in_class)
                return group_error("\\S inside a class");
            out_ += "[^" + std::string(kSpaceItems) + "]";
            return {};
        case 'b':
            // "\b" is a backspace inside a class and a word boundary outside, where it falls
            // through to share the assertion handling of "\B".
            if (in_class) {
                out_ += "\\x{8}";  // backspace
                return {};
            }
            [[fallthrough]];
        case 'B':
            if (in_class)
                return group_error("\\B inside a class");
            out_ += '\\';
            out_ += c;
            assertion_escape_ = true;
            return {};
        case 'p':
        case 'P':
            return property(c);
        case 'k':
            return group_error("a backreference, which needs backtracking");
        case '-':
            out_ += "\\-";
            return {};
        default:
            break;
        }
        if (c >= '1' && c <= '9')
            return group_error("a backreference, which needs backtracking");
        // A false result means that c is none of the kinds code_point() knows and that nothing was
        // consumed or written, so the remaining checks can still look at c.
        if (TRY(code_point(c)))
            return {};
        // Only ECMAScript's syntax characters and '/' may be escaped as themselves. Passing other
        // letters on would be wrong, as RE2 gives some a meaning of its own, such as "\A", "\z" or
        // "\Q".
        if (std::string_view("^$\\.*+?()[]{}|/").find(c) != std::string_view::npos) {
            out_ += '\\';
            out_ += c;
            return {};
        }
        return group_error("an invalid escape");
    }

    // [...] and [^...]. In ECMAScript "[]" matches nothing and "[^]" any code
    // point; in RE2 a ']' right after the bracket is a member.
    ErrorOr<void> character_class() {
        bool negated = at_ < in_.size() && in_[at_] == '^';
        if (negated)
            ++at_;
        // Only a ']' in first place makes the class empty. "[]a]" is therefore an empty class, an
        // 'a' and a lone ']', which run() refuses.
        if (at_ < in_.size() && in_[at_] == ']') {
            ++at_;
            out_ += negated ? "[\\x00-\\x{10FFFF}]" : "[^\\x00-\\x{10FFFF}]";
            return {};
        }
        out_ += negated ? "[^" : "[";
        while (at_ < in_.size()) {
            // Characters such as '(', '*' and '.' are literals between brackets, so they are
            // copied here without passing through run()'s switch.
            char c = in_[at_++];
            if (c == ']') {
                out_ += ']';
                return {};
            }
            if (c == '\\') {
                TRY(escape(true));
            } else if (c == '[' || c == '^') {
                out_ += '\\';  // literal here; RE2 would read "[:" as a POSIX class
                out_ += c;
            } else {
                out_ += c;
            }
        }
        return group_error("an unclosed class");
    }

    std::string_view in_;
    std::size_t at_ = 0;
    std::string out_;
    std::vector<std::string> names_;
    // True when the last thing written is an atom that a quantifier may follow. It starts out
    // false, so a group cannot begin with a quantifier.
    bool quantifiable_ = false;
    bool assertion_escape_ = false;
};

}  // namespace

// Turns "/a.b" into "\/a\.b". The escaped characters are all ASCII, so the bytes of a multi-byte
// UTF-8 sequence are never split by a backslash.
std::string escape_regexp(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (std::string_view(".+*?^${}()[]|/\\").find(c) != std::string_view::npos)
            out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

// For the delimiter '/' this is "[^\/]+?". With no delimiter it is "[^]+?", which ECMAScript
// accepts but RE2 does not, so generate_regexp uses a text of its own in that case.
std::string segment_wildcard_text(const Options& options) {
    return "[^" + escape_regexp(options.delimiter ? std::string(1, options.delimiter) : std::string()) +
           "]+?";
}

ErrorOr<std::string> translate_regexp_group(std::string_view ecmascript) {
    return GroupTranslator(ecmascript).run();
}

// Following the standard's steps, with RE2's "(?s:.)" for its "[^]".
std::string generate_regexp(const std::vector<Part>& parts, const Options& options) {
    std::string segment = options.delimiter ? segment_wildcard_text(options) : std::string("(?s:.+?)");
    std::string result = "^";
    for (const auto& part : parts) {
        if (part.type == PartType::kFixedText) {
            // With a modifier the text needs a group, or the modifier would apply to its last
            // character only: "ab" with kOptional must be "(?:ab)?", not "ab?".
            if (part.modifier == Modifier::kNone)
                result += escape_regexp(part.value);
            else
                result += "(?:" + escape_regexp(part.value) + ")" + modifier_text(part.modifier);
            continue;
        }
        std::string value = part.type == PartType::kSegmentWildcard ? segment
                            : part.type == PartType::kFullWildcard  ? std::string("(?s:.*)")
                                                                    : part.value;
        // A part that can occur at most once can capture its value directly. A repeated one needs
        // the capture outside the repetition, since a group inside it would hold only the last
        // round.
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
        // A repeated part has its suffix and prefix between two values, but the outermost ones
        // stay outside the capture. With prefix "/", no suffix and value v this gives
        // "(?:\/((?:v)(?:\/(?:v))*))", so "/a/b" captures "a/b".
        result += "(?:" + prefix + "((?:" + value + ")(?:" + suffix + prefix + "(?:" + value + "))*)" +
                  suffix + ")";
        // The expression above demands at least one value, which is kOneOrMore; the '?' adds the
        // empty case for kZeroOrMore.
        if (part.modifier == Modifier::kZeroOrMore)
            result += "?";
    }
    // The anchors tie the expression to the whole value. A '|' in a regexp group cannot slip past
    // them, because each such part stands in parentheses.
    return result + "$";
}

}  // namespace framework::acl::url_pattern
