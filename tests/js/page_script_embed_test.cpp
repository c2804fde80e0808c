/*
 * Checks that the embedded page script equals, byte for byte, the file named by
 * CORVANE_PAGE_SCRIPT_JS and has no '@' left in it.
 */
#include <corvane/page_script.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

namespace {

TEST(PageScriptEmbed, ConstantIsTheSubstitutedScript) {
    std::ifstream in(CORVANE_PAGE_SCRIPT_JS, std::ios::binary);
    ASSERT_TRUE(in) << CORVANE_PAGE_SCRIPT_JS;
    const std::string file{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    EXPECT_EQ(corvane::kPageScript, file);
    EXPECT_EQ(corvane::kPageScript.find('@'), std::string_view::npos);
}

}  // namespace
