/*
 * Checks the script text that hands strings to a page as JavaScript globals. Tables first pin the
 * exact quoted form of each class of character and the statements around it. Then Node runs the
 * prefix and prints the globals as code points, which must equal the lists built here from the
 * same input. That last test needs node on PATH.
 */
#include "shell/script_prefix.h"

#include "shell/process.h"
#include "shell/utf8.h"
#include "test_support.h"

#include <gtest/gtest.h>

namespace corvane::shell {
namespace {

using namespace std::string_literals;

TEST(ScriptStringQuoting, EveryEscapeClass) {
    // Inputs with a NUL need the s suffix, or the string would end there. Literals are split where
    // a hex escape would swallow the next letter, as with \xff before b. Broken input may give
    // several U+FFFD: ED A0 80 gives three, as A0 cannot follow ED, while the cut-off E2 82 gives
    // one.
    const std::pair<std::string, std::string> cases[] = {
        {"", R"("")"},
        {"https://app.corvane.test/a?b=1&c='d'", R"("https://app.corvane.test/a?b=1&c='d'")"},
        {"a b", R"("a b")"},
        // The short escapes.
        {"\0"s, R"("\0")"},
        {"\0a"s, R"("\0a")"},
        {"\0"s + "1", R"("\u{0}1")"},  // "\01" would be a legacy octal escape
        {"\0"s + "9", R"("\u{0}9")"},
        {"\t\n\r", R"("\t\n\r")"},
        {"say \"hi\"", R"("say \"hi\"")"},
        {"C:\\dir\\", R"("C:\\dir\\")"},
        // Other controls, C0 and C1.
        {"\x01\x1f\x7f", R"("\u{1}\u{1f}\u{7f}")"},
        {"\xc2\x85\xc2\x9f", R"("\u{85}\u{9f}")"},
        {"\x0b\x0c\x08", R"("\u{b}\u{c}\u{8}")"},
        // Format characters.
        {"\xe2\x80\x8e\xef\xbb\xbf\xc2\xad\xe2\x80\x8c", R"("\u{200e}\u{feff}\u{ad}\u{200c}")"},
        // Separators other than the plain space.
        {"\xe2\x80\xa8\xe2\x80\xa9", R"("\u{2028}\u{2029}")"},
        {"\xc2\xa0\xe3\x80\x80\xe2\x80\x89", R"("\u{a0}\u{3000}\u{2009}")"},
        // Printable non-ASCII stands as itself.
        {"سنجش é 😀", "\"سنجش é 😀\""},
        // Private use, unassigned, noncharacters.
        {"\xee\x80\x80", R"("\u{e000}")"},
        {"\xf4\x8f\xbf\xbd", R"("\u{10fffd}")"},
        {"\xcd\xb8", R"("\u{378}")"},
        {"\xef\xbf\xbf", R"("\u{ffff}")"},
        // Combining (grapheme-extending) marks.
        {"e\xcc\x81", R"("e\u{301}")"},
        {"\xe2\x9d\xa4\xef\xb8\x8f", "\"\xe2\x9d\xa4\\u{fe0f}\""},
        // Invalid UTF-8 reads as U+FFFD (a surrogate cannot reach here: its
        // UTF-8 form is invalid too).
        {"a\xff"
         "b",
         "\"a\xef\xbf\xbd"
         "b\""},
        {"\xed\xa0\x80", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},
        {"\xe2\x82", "\"\xef\xbf\xbd\""},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(quote_script_string(text), expected) << expected;
}

TEST(ScriptPrefix, ExactTexts) {
    EXPECT_EQ(window_script_prefix("https://app.corvane.test/app/analytics?standalone=1&sv=1.0.2.15"),
              "window.__CV_PANEL_URL=\"https://app.corvane.test/app/analytics?standalone=1&sv=1.0.2.15\";\n");
    EXPECT_EQ(main_window_script_prefix("https://app.corvane.test/x", "fa"),
              "window.__CV_PANEL_URL=\"https://app.corvane.test/x\";\nwindow.__CV_BOOT_LANG=\"fa\";\n");
    EXPECT_EQ(main_window_script_prefix("https://app.corvane.test/x?q=\"a\\b\"", ""),
              "window.__CV_PANEL_URL=\"https://app.corvane.test/x?q=\\\"a\\\\b\\\"\";\n"
              "window.__CV_BOOT_LANG=\"\";\n");
}

// Writes the same compact form as JSON.stringify, because the outputs are compared as text: "ab"
// gives [97,98] and an empty string gives [].
std::string code_points_json(std::string_view text) {
    std::string json = "[";
    for_each_code_point(text, [&](UChar32 c, std::size_t, std::size_t, bool) {
        if (json.size() > 1)
            json += ',';
        json += std::to_string(c);
    });
    return json + "]";
}

// The prefix runs in a real JavaScript engine, in sloppy and in strict code,
// and the globals come back with every code point of the value.
TEST(ScriptPrefix, RoundTripThroughJavaScript) {
    const std::string nasty =
        "https://app.corvane.test/p?q=\"x\"&b=\\\\'`${y}`</script>\0"s + "7\0"s +
        "a\t\n\r\x01\x7f\xc2\x85\xe2\x80\xa8\xe2\x80\xa9\xc2\xa0\xe2\x80\x8e\xef\xbb\xbf"
        "\xee\x80\x80\xcd\xb8"
        "e\xcc\x81\xf0\x9f\x98\x80\xd8\xb3\xff\\u{41}\\x41\\";
    // Written as \00 this would be a syntax error in strict code and a single NUL in sloppy code.
    const std::string language = "\0"s + "0";
    testing::TempDir dir;
    // Array.from walks code points, not UTF-16 units, so U+1F600 counts once, as 128512.
    const std::string report =
        "console.log(JSON.stringify([Array.from(window.__CV_PANEL_URL, c => c.codePointAt(0)),"
        " Array.from(window.__CV_BOOT_LANG, c => c.codePointAt(0))]));\n";
    const std::string expected = "[" + code_points_json(nasty) + "," + code_points_json(language) + "]\n";
    // Node has no window of its own, so each mode makes one. 'use strict' works only ahead of
    // other statements, hence the mode goes before the prefix.
    for (const char* mode : {"var window = globalThis;\n", "'use strict';\nconst window = globalThis;\n"}) {
        auto file = dir.write_file("prefix.js", mode + main_window_script_prefix(nasty, language) + report);
        const std::string argv[] = {"node", file.string()};
        auto run = run_and_wait(argv, ChildOutput::Capture);
        ASSERT_FALSE(run.is_error()) << "node: " << run.error().text();
        EXPECT_EQ(run.value().standard_error, "") << mode;
        EXPECT_EQ(run.value().standard_output, expected) << mode;
    }
}

}  // namespace
}  // namespace corvane::shell
