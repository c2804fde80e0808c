// The shared sign-in switch, read afresh from the environment at every call.
#include <signin/switch.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace corvane::signin {
namespace {

TEST(SharedSigninSwitch, OffExactlyForZeroAfterTrimmingUnicodeWhiteSpace) {
    struct Case {
        const char* name;
        std::optional<std::string> value;  // nullopt: unset
        bool enabled;
    };
    const Case cases[] = {
        {"unset", std::nullopt, true},
        {"zero", "0", false},
        {"zero between blanks", " 0 ", false},
        {"zero between no-break spaces", "\u00a00\u00a0", false},
        {"zero between tabs and line breaks", "\t0\r\n", false},
        {"empty", "", true},
        {"double zero", "00", true},
        {"false", "false", true},
        {"off", "off", true},
        {"one", "1", true},
        {"zero with a letter", "0x", true},
        {"not UTF-8", "0\xff", true},
        {"lone continuation byte around zero",
         "\x80"
         "0",
         true},
    };
    // Each case sets or clears the variable itself, so none depends on the one before it.
    for (const auto& c : cases) {
        if (c.value)
            ASSERT_EQ(setenv(kSwitchVariable, c.value->c_str(), 1), 0);
        else
            ASSERT_EQ(unsetenv(kSwitchVariable), 0);
        EXPECT_EQ(shared_signin_enabled(), c.enabled) << c.name;
    }
    // Otherwise the last case's value would stay in the environment for later tests in this
    // process.
    unsetenv(kSwitchVariable);
}

}  // namespace
}  // namespace corvane::signin
