/*
 * Checks which address the program opens at start and which pages count as its own. Both tests run
 * a table of cases. choose_start_address takes the whole argument list and gives back either the
 * argument unchanged or the built-in address, while is_own_page takes a label with a page address
 * and answers yes or no. Both rules ask for https and the platform's exact host, and neither
 * compares the port.
 */
#include "shell/start_address.h"

#include <corvane/deployment.h>

#include <gtest/gtest.h>

#include <vector>

namespace corvane::shell {
namespace {

// The test build's platform is https://app.corvane.test.
constexpr const char* kBuiltin = "https://app.corvane.test/app/analytics?standalone=1&sv=1.0.2.15";

TEST(StartAddress, BuiltinIsPlatformOriginPlusPanelPath) {
    // ASSERT ends the test here when the build has another origin, as the full address below could
    // not match then. kBuiltin spells the origin out, so the two must change together.
    ASSERT_EQ(deployment::kPlatformOrigin, "https://app.corvane.test");
    EXPECT_EQ(builtin_start_address(), kBuiltin);
}

struct ChoiceCase {
    const char* name;
    std::vector<std::string> arguments;
    std::string expected;
};

// Only the second entry counts, since the first is the program path: in {"prog", "--verbose",
// address} the option word is judged and refused, and the address behind it gets no chance. An
// accepted argument is returned as typed, so %2E and capitals survive although the host is
// compared in its parsed form.
TEST(StartAddress, RuleOverArgumentList) {
    const ChoiceCase cases[] = {
        {"empty list", {}, kBuiltin},
        {"program path only", {"corvane-analytics"}, kBuiltin},
        {"other path and query",
         {"prog", "https://app.corvane.test/app/other?x=1#f"},
         "https://app.corvane.test/app/other?x=1#f"},
        {"explicit port", {"prog", "https://app.corvane.test:8443/app"}, "https://app.corvane.test:8443/app"},
        {"credentials are not compared",
         {"prog", "https://u:p@app.corvane.test/"},
         "https://u:p@app.corvane.test/"},
        {"capitals kept as typed",
         {"prog", "HTTPS://APP.Corvane.TEST/App?Q=1"},
         "HTTPS://APP.Corvane.TEST/App?Q=1"},
        {"host compared after parsing",
         {"prog", "https://app%2Ecorvane.test/x"},
         "https://app%2Ecorvane.test/x"},
        {"http refused", {"prog", "http://app.corvane.test/app/analytics"}, kBuiltin},
        {"wss refused", {"prog", "wss://app.corvane.test/"}, kBuiltin},
        {"other host", {"prog", "https://other.example.test/app"}, kBuiltin},
        {"sub-domain", {"prog", "https://x.app.corvane.test/app"}, kBuiltin},
        {"parent domain", {"prog", "https://corvane.test/app"}, kBuiltin},
        {"host with trailing dot", {"prog", "https://app.corvane.test./app"}, kBuiltin},
        {"look-alike suffix", {"prog", "https://app.corvane.test.example.test/"}, kBuiltin},
        {"relative address", {"prog", "/app/analytics"}, kBuiltin},
        {"bad port", {"prog", "https://app.corvane.test:99999/"}, kBuiltin},
        {"option word first, address second", {"prog", "--verbose", "https://app.corvane.test/x"}, kBuiltin},
        {"not UTF-8", {"prog", "https://app.corvane.test/\xff"}, kBuiltin},
        {"empty argument", {"prog", ""}, kBuiltin},
    };
    // EXPECT lets the later rows run after a failed one, and the row's name tells which it was.
    for (const auto& c : cases)
        EXPECT_EQ(choose_start_address(c.arguments), c.expected) << c.name;
}

struct OwnPageCase {
    const char* name;
    std::string label;
    // nullopt stands for a page address that could not be read; it must count as foreign.
    std::optional<std::string> address;
    bool expected;
};

// Label and address must both pass. The label is compared exactly, so "Main" and "main2" fail even
// with the start address, whereas the host is compared after parsing, so App.Corvane.Test passes.
TEST(IsOwnPage, LabelAndAddress) {
    const OwnPageCase cases[] = {
        {"start address", "main", kBuiltin, true},
        {"hand-off address on the platform host", "main",
         "https://app.corvane.test/api/sso/session?ticket=abc&next=%2Fapp%2Fanalytics", true},
        {"port not compared", "main", "https://app.corvane.test:8443/x", true},
        {"capitals normalised by parsing", "main", "HTTPS://App.Corvane.Test/x", true},
        {"label with a capital", "Main", kBuiltin, false},
        {"label with a suffix", "main2", kBuiltin, false},
        {"empty label", "", kBuiltin, false},
        {"another host", "main", "https://other.example.test/app/analytics", false},
        {"sub-domain", "main", "https://x.app.corvane.test/", false},
        {"http page", "main", "http://app.corvane.test/app/analytics", false},
        {"local page", "main", "corvane://localhost/index.html", false},
        {"about:blank", "main", "about:blank", false},
        {"unparsable", "main", "not an address", false},
        {"address unreadable", "main", std::nullopt, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_own_page(c.label, c.address), c.expected) << c.name;
}

}  // namespace
}  // namespace corvane::shell
