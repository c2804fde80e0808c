/*
 * Checks version parsing with a table of accepted texts and their expected fields, then with a
 * list of malformed texts that must give an error. The accepted rows share one loop that names the
 * current row in a failure, and rejected texts are checked for the error alone, not its wording.
 */
#include <framework/context.h>

#include <gtest/gtest.h>

namespace {

constexpr auto parse_semantic_version = &framework::SemanticVersion::parse;

TEST(SemanticVersion, ParsesTheThreeNumbersAndTheOptionalParts) {
    struct Case {
        const char* text;
        std::uint64_t major, minor, patch;
        const char* pre;
        const char* build;
    };
    // An absent optional part is expected as an empty string. The last row holds 2^64 - 1, the
    // largest value a 64-bit field can take.
    const Case cases[] = {
        {"1.0.2", 1, 0, 2, "", ""},
        {"0.0.0", 0, 0, 0, "", ""},
        {"10.20.30", 10, 20, 30, "", ""},
        {"1.2.3-rc.1", 1, 2, 3, "rc.1", ""},
        {"1.2.3+build.5", 1, 2, 3, "", "build.5"},
        {"1.2.3-alpha-x.0+001.sha-1", 1, 2, 3, "alpha-x.0", "001.sha-1"},
        {"18446744073709551615.0.0", 18446744073709551615u, 0, 0, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto v = parse_semantic_version(c.text);
        // Fatal, so that value() is not read from an error result; the remaining rows are then
        // skipped.
        ASSERT_FALSE(v.is_error()) << v.error().text();
        EXPECT_EQ(v.value().major, c.major);
        EXPECT_EQ(v.value().minor, c.minor);
        EXPECT_EQ(v.value().patch, c.patch);
        EXPECT_EQ(v.value().pre_release, c.pre);
        EXPECT_EQ(v.value().build_metadata, c.build);
    }
}

TEST(SemanticVersion, RejectsMalformedText) {
    // Leading zeros are refused in the three numbers (01.0.2) and in a numeric pre-release part
    // (1.0.2-01), although build metadata 001 is accepted above. The last text is 2^64, one past
    // the range.
    for (const char* text : {"",         "1",      "1.0",      "1.0.2.15",   "1..2",
                             "1.0.2.",   "01.0.2", "1.02.2",   "1.0.-2",     "+1.0.2",
                             "1.0.2-",   "1.0.2+", "1.0.2-01", "1.0.2-a..b", "1.0.2-a_b",
                             "1.0.2+a$", " 1.0.2", "1.0.2 ",   "v1.0.2",     "18446744073709551616.0.0"})
        EXPECT_TRUE(parse_semantic_version(text).is_error()) << text;
}

}  // namespace
