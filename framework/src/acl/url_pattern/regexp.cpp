// The standard's regular expression of a part list.
#include "steps.h"

namespace framework::acl::url_pattern {

using base::ErrorOr;

namespace {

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

}  // namespace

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

}  // namespace framework::acl::url_pattern
