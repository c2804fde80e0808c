// Fuzzes URL patterns and the admission check. The input's lines are a
// pattern, an address and a window label. It checks that:
// - the check admits exactly when the pattern matches the address and the
//   label glob matches the label (the check only combines the two);
// - a component matched without a regular expression gives the same answer
//   as RE2 running the standard's regular expression for the same parts, for
//   the pattern line read as one component under each component's options;
// - and, through the sanitizers, that no pattern or address crashes, leaks or
//   recurses out of the stack.
#include <framework/acl.h>
#include <url_pattern/steps.h>

#include <re2/re2.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace acl = framework::acl;
namespace up = framework::acl::url_pattern;

namespace {

std::string_view next_line(std::string_view& input) {
    auto newline = input.find('\n');
    std::string_view line = input.substr(0, newline);
    input.remove_prefix(newline == std::string_view::npos ? input.size() : newline + 1);
    return line;
}

base::ErrorOr<std::string> unchanged(std::string_view text) {
    return std::string(text);
}

// The hand matcher against RE2 for one component. Component values are ASCII
// (the URL parser percent-encodes the rest), so only ASCII values are asked.
void check_component(std::string_view pattern, std::string_view value, const up::Options& options) {
    for (char c : value) {
        if (static_cast<unsigned char>(c) >= 0x80)
            return;
    }
    auto matcher = up::compile_component(pattern, unchanged, options);
    if (matcher.is_error() || matcher.value().kind == up::ComponentMatcher::Kind::kRegexp)
        return;
    auto tokens = up::tokenize(up::decode_utf8(pattern), up::Policy::kStrict);
    if (tokens.is_error())
        std::abort();  // it compiled above
    auto parts = up::parse_pattern_string(tokens.release_value(), options, unchanged);
    if (parts.is_error())
        std::abort();
    re2::RE2::Options re2_options;
    re2_options.set_log_errors(false);
    re2::RE2 regexp(up::generate_regexp(parts.value(), options), re2_options);
    if (!regexp.ok())
        std::abort();
    if (matcher.value().matches(value) != re2::RE2::FullMatch(value, regexp))
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    std::string_view pattern_text = next_line(input);
    std::string_view address = next_line(input);
    std::string_view label = next_line(input);

    for (const up::Options& options : {up::kDefaultOptions, up::kHostnameOptions, up::kPathnameOptions})
        check_component(pattern_text, address, options);

    auto pattern = acl::UrlPattern::compile(pattern_text);
    auto url = framework::parse_url(address);
    if (pattern.is_error() || url.is_error())
        return 0;
    bool matched = pattern.value().matches(url.value());

    auto glob = acl::Glob::compile(label);
    if (glob.is_error())
        return 0;
    acl::ExecutionContext context;
    context.remote = pattern.value();
    context.windows.push_back(glob.value());
    acl::CommandAccessTable table;
    table.allowed["command"].push_back(context);
    auto admitted = [&](std::string_view window, const framework::Url* document) {
        acl::Caller caller{.window_label = window, .webview_label = "", .document = document};
        return !acl::check(table, "command", caller).is_error();
    };
    // A glob's own text is a label it matches.
    if (admitted(label, &url.value()) != matched || !glob.value().matches(label))
        std::abort();
    if (admitted("main", &url.value()) != (matched && glob.value().matches("main")))
        std::abort();
    if (admitted(label, nullptr))
        std::abort();  // an opaque origin is never admitted
    return 0;
}
