// URL patterns after the WHATWG URL Pattern standard
// (https://urlpattern.spec.whatwg.org/). The folder url_pattern/ holds its
// algorithms, one file each, step by step: the tokenizer, the pattern-string
// parser, the regular expression of a part list, the component encoders,
// constructor-string parsing and component matching. This file creates a
// pattern from them and adds the framework's defaults.
//
// Patterns come from the application's build-time tables; the URLs matched
// against them come from the engine and are untrusted page addresses.
#include "url_pattern/steps.h"

#include <algorithm>

namespace framework::acl {

namespace url_pattern {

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
