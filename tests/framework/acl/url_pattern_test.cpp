#include <framework/acl.h>
#include <url_pattern_internal.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <map>

namespace acl = framework::acl;
namespace up = framework::acl::url_pattern;

namespace {

bool pattern_matches(const acl::UrlPattern& pattern, const char* address) {
    auto url = framework::parse_url(address);
    EXPECT_FALSE(url.is_error()) << address;
    return !url.is_error() && pattern.matches(url.value());
}

}  // namespace

// The framework's own defaults on top of the standard: a pattern that names
// no path, query or fragment admits any.
TEST(UrlPattern, AccessTablePatterns) {
    struct Case {
        const char* pattern;
        const char* address;
        bool expected;
    };
    const Case cases[] = {
        {"https://app.corvane.test", "https://app.corvane.test/", true},
        {"https://app.corvane.test", "https://app.corvane.test/app/analytics?standalone=1&sv=1.0.2.15#top",
         true},
        {"https://app.corvane.test", "https://APP.corvane.test./x", false},  // trailing dot: another host
        {"https://app.corvane.test", "https://user:secret@app.corvane.test/", true},
        {"https://app.corvane.test", "http://app.corvane.test/", false},
        {"https://app.corvane.test", "wss://app.corvane.test/", false},
        {"https://app.corvane.test", "https://app.corvane.test:443/", true},  // the default port is no port
        {"https://app.corvane.test", "https://app.corvane.test:8443/", false},
        {"https://app.corvane.test", "https://play.corvane.test/", false},
        {"https://app.corvane.test", "https://app.corvane.test.example.test/", false},
        {"https://app.corvane.test/", "https://app.corvane.test/deep/path?q#f", true},
        {"https://app.corvane.test/#", "https://app.corvane.test/x?q#f", true},
        {"https://app.corvane.test:8443", "https://app.corvane.test:8443/a", true},
        {"https://app.corvane.test:8443", "https://app.corvane.test/a", false},
        {"https://app.corvane.test:443", "https://app.corvane.test/a", true},
        {"https://app.corvane.test/app/*", "https://app.corvane.test/app/analytics", true},
        {"https://app.corvane.test/app/*", "https://app.corvane.test/other", false},
        // "*?" is an optional wildcard; the query needs an escaped "?".
        {"https://app.corvane.test/app/*?standalone=1", "https://app.corvane.test/app/x?standalone=1", false},
        {"https://app.corvane.test/app/*\\?standalone=1", "https://app.corvane.test/app/x?standalone=1",
         true},
        {"https://app.corvane.test/app/*\\?standalone=1", "https://app.corvane.test/app/x?standalone=0",
         false},
        {"https://*.corvane.test", "https://app.corvane.test/", true},
        {"https://*.corvane.test", "https://deep.sub.corvane.test/a?b#c", true},
        {"https://*.corvane.test", "https://corvane.test/", false},
        {"https://*.corvane.test", "https://xcorvane.test/", false},
        {"https://*.corvane.test", "https://corvane.test.example.test/", false},
        {"https://*.corvane.test", "https://other.example.test/", false},
        {"https://*.corvane.test", "http://x.corvane.test/", false},
        {"https://*.corvane.test", "https://x.corvane.test:444/", false},
        {"https://:sub.corvane.test", "https://x.corvane.test/", true},
        {"https://:sub.corvane.test", "https://a.b.corvane.test/", false},  // a named group stops at '.'
        {"https://{:sub.}?corvane.test", "https://corvane.test/", true},
        {"http{s}?://app.corvane.test", "http://app.corvane.test/", true},
    };
    for (const auto& c : cases) {
        auto pattern = acl::UrlPattern::compile(c.pattern);
        ASSERT_FALSE(pattern.is_error()) << c.pattern << ": " << pattern.error().text();
        EXPECT_EQ(pattern.value().text(), c.pattern);
        EXPECT_EQ(pattern_matches(pattern.value(), c.address), c.expected)
            << c.pattern << " on " << c.address;
    }
}

TEST(UrlPattern, BadPatternsAreErrors) {
    for (const char* text :
         {"", "/app", "app.corvane.test", "https://app.corvane.test/(", "https://:a.:a.x",
          "https://app.corvane.test/([a-)", "https://{app.corvane.test", "https://app:99999",
          "https://app.corvane.test/(\\q)", "https://app corvane.test", "(https://)x"}) {
        EXPECT_TRUE(acl::UrlPattern::compile(text).is_error()) << text;
    }
}

// A default-built pattern (never compiled) admits nothing.
TEST(UrlPattern, UncompiledPatternMatchesNothing) {
    acl::UrlPattern pattern;
    EXPECT_FALSE(pattern_matches(pattern, "https://app.corvane.test/"));
}

// The address a pattern meets is the page's: patterns with modifiers and
// regexp groups must not let it choose how long a match takes, nor how deep
// the matcher recurses. Each input here made a backtracking matcher run for
// hours or overflow the stack; a linear one answers at once.
TEST(UrlPattern, HostileAddressesMatchInLinearTime) {
    struct Case {
        const char* pattern;
        std::string address;
        bool expected;
    };
    const std::string many_a(4096, 'a');
    const std::string long_path(200 * 1024, 'a');
    const Case cases[] = {
        {"https://e.test/a:p+b", "https://e.test/a" + many_a, false},
        {"https://e.test/a:p+b", "https://e.test/a" + many_a + "b", true},
        {"https://e.test/:p*", "https://e.test/" + long_path, true},
        {"https://e.test/:p*", "https://e.test/" + long_path + "/x/y", true},
        {"https://e.test/(a+)+b", "https://e.test/" + many_a, false},
        {"https://e.test/((?:a|aa)*)c", "https://e.test/" + many_a, false},
        {"https://e.test/(.*)*x", "https://e.test/" + long_path, false},
        {"https://e.test/*/*/*/*x", "https://e.test/" + std::string(8192, '/'), false},
        {"https://:a:b:c.e.test", "https://" + std::string(60, 'a') + ".e.test/", true},
        {"https://e.test/:a:b:c:d-z", "https://e.test/" + long_path, false},
    };
    for (const auto& c : cases) {
        auto pattern = acl::UrlPattern::compile(c.pattern);
        ASSERT_FALSE(pattern.is_error()) << c.pattern << ": " << pattern.error().text();
        EXPECT_EQ(pattern_matches(pattern.value(), c.address.c_str()), c.expected) << c.pattern;
    }
}

// What only a backtracking engine can run is refused when the pattern is
// compiled, as is what the group's own (Unicode-mode ECMAScript) grammar
// refuses; the rest means what it means there.
TEST(UrlPattern, RegexpGroupsOutsideLinearTimeAreRefused) {
    for (const char* text :
         {"https://e.test/((?=a)a)", "https://e.test/((?!a).)", "https://e.test/((?<=a)b)",
          "https://e.test/((?<!a)b)", "https://e.test/((?<n>a)\\k<n>)", "https://e.test/((?:a)\\1)",
          "https://e.test/(a{)", "https://e.test/(a})", "https://e.test/(a{2,1})", "https://e.test/(*a)",
          "https://e.test/(a**)", "https://e.test/(\\u{110000})", "https://e.test/(\\uD800)",
          "https://e.test/([\\S])", "https://e.test/(\\p{No_Such_Property})"}) {
        EXPECT_TRUE(acl::UrlPattern::compile(text).is_error()) << text;
    }
    struct Case {
        const char* pattern;
        const char* address;
        bool expected;
    };
    const Case cases[] = {
        {"https://e.test/x(a|b)+", "https://e.test/xabba", true},
        {"https://e.test/([]a)", "https://e.test/a", false},          // "[]" matches nothing
        {"https://e.test/([^]+)", "https://e.test/any/thing", true},  // "[^]" matches anything
        {"https://e.test/([[]x)", "https://e.test/[x", true},         // "[" in a class is itself
        {"https://e.test/(\\x61\\u0062\\u{63})", "https://e.test/abc", true},
        {"https://e.test/(\\d{2,3})", "https://e.test/123", true},
        {"https://e.test/(\\d{2,3})", "https://e.test/1234", false},
        {"https://e.test/((?<n>a)b)", "https://e.test/ab", true},
        {"https://e.test/(\\p{L}+)", "https://e.test/abc", true},
        {"https://e.test/(.)", "https://e.test/x", true},
        // Escapes RE2 spells otherwise: each compiles and keeps its meaning.
        {"https://e.test/x(\\s*)", "https://e.test/x", true},
        {"https://e.test/x([\\s\\d]+)", "https://e.test/x12", true},
        {"https://e.test/x(\\S+)", "https://e.test/xab", true},
        {"https://e.test/x(\\cJ|a)", "https://e.test/xa", true},
        {"https://e.test/x([\\b]|b\\b)", "https://e.test/xb", true},
        {"https://e.test/x(\\0|a)", "https://e.test/xa", true},
    };
    for (const auto& c : cases) {
        auto pattern = acl::UrlPattern::compile(c.pattern);
        ASSERT_FALSE(pattern.is_error()) << c.pattern << ": " << pattern.error().text();
        EXPECT_EQ(pattern_matches(pattern.value(), c.address), c.expected)
            << c.pattern << " on " << c.address;
    }
}

// Invalid UTF-8 in a pattern is read as the URL parser reads it in an
// address (each maximal invalid subpart one U+FFFD), so a pattern matches the
// address written with the same bytes: here a four-byte lead followed by bytes
// past U+10FFFF, a truncated three-byte sequence and a surrogate's encoding.
TEST(UrlPattern, InvalidUtf8ReadsAsInAnAddress) {
    for (const char* bytes : {"\xF4\x9B\x9B\x9B", "\xE2\x82x", "\xED\xA0\x80", "\xC0\xAF"}) {
        std::string text = std::string("https://e.test/") + bytes;
        auto pattern = acl::UrlPattern::compile(text);
        ASSERT_FALSE(pattern.is_error()) << text;
        EXPECT_TRUE(pattern_matches(pattern.value(), text.c_str())) << text;
    }
}

// ---- web-platform-tests URL Pattern data ----
//
// Run: patterns given as one constructor string, one component dictionary or
// nothing,
// matched against inputs given as a URL string (with an optional base URL
// string) or a component dictionary. Skipped, by rule: patterns with a base
// URL or with options (the access tables have neither), inputs dictionaries
// with a base URL, cases whose expected result is an exception from the
// matching call itself, and regular-expression groups with class set
// operations ("--", "&&"), which the matcher does not have.

namespace {

using nlohmann::json;

const char* const kComponentNames[] = {"protocol", "username", "password", "hostname",
                                       "port",     "pathname", "search",   "hash"};

std::optional<up::Init> init_of(const json& object) {
    up::Init init;
    for (auto& [key, value] : object.items()) {
        auto* name = std::find_if(std::begin(kComponentNames), std::end(kComponentNames),
                                  [&](const char* n) { return key == n; });
        if (name == std::end(kComponentNames) || !value.is_string())
            return std::nullopt;  // baseURL or anything else unsupported
        init[static_cast<std::size_t>(name - std::begin(kComponentNames))] = value.get<std::string>();
    }
    return init;
}

enum class Outcome { kPass, kFail, kSkip };

Outcome run_case(const json& test, std::string& why) {
    const json& pattern_args = test["pattern"];
    std::string pattern_text = pattern_args.dump();
    if (pattern_text.find("--") != std::string::npos || pattern_text.find("&&") != std::string::npos)
        return why = "regular expression with class set operations", Outcome::kSkip;
    if (pattern_args.size() > 1)
        return why = "pattern has a base URL or options", Outcome::kSkip;
    base::ErrorOr<up::Compiled> compiled = base::Error::from_string("unset");
    if (pattern_args.empty()) {
        compiled = up::compile_init({});
    } else if (pattern_args[0].is_string()) {
        auto init = up::parse_constructor_string(pattern_args[0].get<std::string>());
        if (!init.is_error() && !init.value()[up::kProtocol])
            init = base::Error::from_string("no scheme");
        compiled = init.is_error() ? base::ErrorOr<up::Compiled>(init.release_error())
                                   : up::compile_init(init.release_value());
    } else {
        auto init = init_of(pattern_args[0]);
        if (!init)
            return why = "pattern has a base URL", Outcome::kSkip;
        compiled = up::compile_init(up::process_pattern_init(*init));
    }
    bool expect_error = test.contains("expected_obj") && test["expected_obj"] == "error";
    if (expect_error) {
        if (compiled.is_error())
            return Outcome::kPass;
        return why = "compiled, expected an error", Outcome::kFail;
    }
    if (compiled.is_error())
        return why = "did not compile: " + compiled.error().text(), Outcome::kFail;
    if (!test.contains("inputs") || !test.contains("expected_match"))
        return Outcome::kPass;
    const json& expected = test["expected_match"];
    if (expected.is_string())
        return why = "matching throws", Outcome::kSkip;
    const json& inputs = test["inputs"];
    bool matched = false;
    if (!inputs.empty() && inputs[0].is_string()) {
        std::optional<base::ErrorOr<framework::Url>> base_url;
        if (inputs.size() == 2)
            base_url = framework::parse_url(inputs[1].get<std::string>());
        if (base_url && base_url->is_error()) {
            matched = false;
        } else {
            auto url =
                framework::parse_url(inputs[0].get<std::string>(), base_url ? &base_url->value() : nullptr);
            matched = !url.is_error() && compiled.value().matches(url.value());
        }
    } else if (inputs.size() == 1 && inputs[0].is_object()) {
        auto init = init_of(inputs[0]);
        if (!init)
            return why = "input has a base URL", Outcome::kSkip;
        auto values = up::process_url_init(*init);
        if (!values.is_error()) {
            up::Components views;
            for (std::size_t i = 0; i < up::kComponentCount; ++i)
                views[i] = values.value()[i];
            matched = compiled.value().matches(views);
        }
    } else {
        return why = "inputs of another shape", Outcome::kSkip;
    }
    if (matched == expected.is_object())
        return Outcome::kPass;
    return why = matched ? "matched, expected no match" : "no match, expected a match", Outcome::kFail;
}

}  // namespace

TEST(UrlPattern, WebPlatformTestsData) {
    std::ifstream file(CORVANE_TEST_DATA_DIR "/wpt-urlpattern/urlpatterntestdata.json");
    ASSERT_TRUE(file) << "test data missing";
    json data = json::parse(file);
    std::map<std::string, int> skipped;
    int passed = 0;
    for (const auto& test : data) {
        std::string why;
        switch (run_case(test, why)) {
        case Outcome::kPass:
            ++passed;
            break;
        case Outcome::kSkip:
            ++skipped[why];
            break;
        case Outcome::kFail:
            ADD_FAILURE() << why << ": " << test.dump();
            break;
        }
    }
    std::cout << "wpt URL pattern cases: " << passed << " passed of " << data.size() << "\n";
    for (auto& [why, count] : skipped)
        std::cout << "  skipped, " << why << ": " << count << "\n";
}
