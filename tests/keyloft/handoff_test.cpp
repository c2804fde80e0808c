/*
 * Runs tables of inputs through the percent encoder and the next-path extractor, then checks that
 * the hand-off URL is the platform origin plus the ticket and next path, both percent-encoded.
 */
#include <keyloft/handoff.h>

#include <corvane/deployment.h>
#include <gtest/gtest.h>

namespace {

TEST(Handoff, PercentEncode) {
    // The explicit length 4 keeps the row that starts with a NUL; from the bare literal the string
    // would be empty.
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"AZaz09-._~", "AZaz09-._~"},
        {" ", "%20"},
        {"/?#&=%+", "%2F%3F%23%26%3D%25%2B"},
        {"\xC3\xBC", "%C3%BC"},
        {std::string("\0\x0f\x7f\xff", 4), "%00%0F%7F%FF"},
        {"/app/analytics?standalone=1&sv=1.0.2.15", "%2Fapp%2Fanalytics%3Fstandalone%3D1%26sv%3D1.0.2.15"},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(keyloft::percent_encode(in), out) << in;
}

TEST(Handoff, NextPath) {
    // A run of slashes after the host shrinks to one, while later pairs stay: "//a//b" gives
    // "/a//b". A browser would read a leading "//" as the start of another host.
    const std::pair<std::string, std::string> cases[] = {
        {"https://app.corvane.test/app/analytics?standalone=1&sv=1.0.2.15",
         "/app/analytics?standalone=1&sv=1.0.2.15"},
        {"https://app.corvane.test", "/"},
        {"https://app.corvane.test?x=1", "/?x=1"},
        {"https://app.corvane.test#top", "/#top"},
        {"https://app.corvane.test//a//b", "/a//b"},
        {"https://app.corvane.test//", "/"},
        {"https://app.corvane.test///", "/"},
        {" \n\thttps://app.corvane.test/p?q \r\n", "/p?q"},
        {"\xE2\x80\x83https://h/p\xC2\xA0", "/p"},  // Unicode white space too
        {"app.corvane.test/p", "/p"},
        {"plain", "/"},
        {"", "/"},
        {"/already", "/already"},
        {"h/p?next=https://evil/x", "/x"},  // the first "://" counts wherever it is
        {"a?b://c", "/"},
        {"https://h/\xC3\xBC", "/\xC3\xBC"},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(keyloft::next_path(in), out) << in;
}

TEST(Handoff, Url) {
    // The '&' inside the path must become %26, or it would end the next parameter and make sv a
    // separate one.
    EXPECT_EQ(
        keyloft::handoff_url("t k/=", "/app/analytics?standalone=1&sv=1.0.2.15"),
        std::string(corvane::deployment::kPlatformOrigin) +
            "/api/sso/session?ticket=t%20k%2F%3D&next=%2Fapp%2Fanalytics%3Fstandalone%3D1%26sv%3D1.0.2.15");
    EXPECT_EQ(keyloft::handoff_url("", "/"),
              std::string(corvane::deployment::kPlatformOrigin) + "/api/sso/session?ticket=&next=%2F");
}

}  // namespace
