#include <framework/acl.h>

#include <gtest/gtest.h>

using framework::acl::Glob;

TEST(Glob, MatchesAsTheLabelPatternsNeed) {
    struct Case {
        const char* pattern;
        const char* label;
        bool expected;
    };
    const Case cases[] = {
        {"main", "main", true},
        {"main", "Main", false},
        {"main", "main2", false},
        {"main", "xmain", false},
        {"main", "", false},
        {"corvane-battle-*", "corvane-battle-", true},
        {"corvane-battle-*", "corvane-battle-x", true},
        {"corvane-battle-*", "corvane-battle-a-b*c", true},
        {"corvane-battle-*", "corvane-battle", false},
        {"corvane-battle-*", "Corvane-battle-x", false},
        {"corvane-battle-*", "x-corvane-battle-", false},
        {"private-*", "private-", true},
        {"private-*", "private-x", true},
        {"private-*", "Private-x", false},
        {"*", "", true},
        {"*", "anything", true},
        {"**", "", true},
        {"", "", true},
        {"", "a", false},
        {"*-end", "the-end", true},
        {"*-end", "-end", true},
        {"*-end", "the-end-", false},
        {"a*b*c", "abc", true},
        {"a*b*c", "aXbYc", true},
        {"a*b*c", "abcbc", true},
        {"a*b*c", "acb", false},
        {"a*a", "a", false},  // the two literal runs may not overlap
        {"a*a", "aa", true},
        {"ab*ba", "aba", false},
        {"*ab*", "xxaxabxx", true},
        {"*ab*", "xxaxxbxx", false},
        {"d\xc3\xa9j\xc3\xa0-*", "d\xc3\xa9j\xc3\xa0-vu", true},
    };
    for (const auto& c : cases) {
        auto glob = Glob::compile(c.pattern);
        ASSERT_FALSE(glob.is_error()) << c.pattern;
        EXPECT_EQ(glob.value().matches(c.label), c.expected)
            << '"' << c.pattern << "\" on \"" << c.label << '"';
        EXPECT_EQ(glob.value().text(), c.pattern);
    }
}
