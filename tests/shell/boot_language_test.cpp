/*
 * Checks how a language code is worked out from the value an installer left in the registry, first
 * step by step and then end to end. The steps build the list of publishers and the key, take the
 * last piece of a tool's output, parse it as a number and map the number to a code. The end-to-end
 * cases put a shell script named reg at the front of PATH, so read_boot_language runs it and reads
 * its answer. The script's log then shows which keys were asked for and in what order.
 */
#include "shell/boot_language.h"

#include "test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace corvane::shell {
namespace {

using testing::ScopedEnv;
using testing::TempDir;

TEST(BootLanguage, Candidates) {
    using List = std::vector<std::string>;
    // The publisher, when given, stands first, because the list is later searched in order. The
    // fallback is the second piece of the dotted identifier; "analytics" has no dots and so adds
    // nothing.
    EXPECT_EQ(language_candidates(std::nullopt, "io.corvane.desktop.analytics"), List{"corvane"});
    EXPECT_EQ(language_candidates("Corvane Ltd.", "io.corvane.desktop.analytics"),
              (List{"Corvane Ltd.", "corvane"}));
    EXPECT_EQ(language_candidates(std::nullopt, "analytics"), List{});
    EXPECT_EQ(language_candidates("Pub", "analytics"), List{"Pub"});
    EXPECT_EQ(installer_language_key("corvane", "Corvane-analytics"),
              "HKCU\\Software\\corvane\\Corvane-analytics");
}

TEST(BootLanguage, UnsignedThirtyTwoBitRule) {
    // One plus sign and leading zeros are accepted, and 4294967295 (2^32 - 1) is the largest
    // value. One more must give nothing, not wrap round to 0.
    const std::pair<const char*, std::optional<std::uint32_t>> cases[] = {
        {"0", 0u},
        {"1065", 1065u},
        {"+1065", 1065u},
        {"001065", 1065u},
        {"4294967295", 4294967295u},
        {"4294967296", std::nullopt},
        {"99999999999999999999999", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"-", std::nullopt},
        {"-1065", std::nullopt},
        {"++1065", std::nullopt},
        {"1065x", std::nullopt},
        {"0x429", std::nullopt},
        {"\xd9\xa1\xd9\xa0\xd9\xa6\xd9\xa5", std::nullopt},  // Arabic-Indic digits
    };
    // The loop checks the rows on one line, so the text is streamed to tell which row failed.
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(parse_unsigned_32(text), expected) << text;
}

TEST(BootLanguage, LastPieceBetweenUnicodeWhiteSpace) {
    EXPECT_EQ(last_piece("a b\tc\r\n"), "c");
    // This is the shape of a real answer: the value ends its line and blank lines follow, so the
    // last piece is the number.
    EXPECT_EQ(last_piece("  Installer Language    REG_SZ    1065\r\n\r\n"), "1065");
    EXPECT_EQ(last_piece("x 1065\xc2\xa0"), "1065");      // no-break space
    EXPECT_EQ(last_piece("x 1065\xe3\x80\x80"), "1065");  // ideographic space
    EXPECT_EQ(last_piece("x 1065\xff"), "1065\xff");      // an invalid byte is no space
    EXPECT_EQ(last_piece("single"), "single");
    // Empty or all-space input gives no piece at all, which differs from an empty piece.
    EXPECT_EQ(last_piece(""), std::nullopt);
    EXPECT_EQ(last_piece(" \r\n\t "), std::nullopt);
}

// 0x0c29 and 1065 (0x0429) share the low ten bits 0x29, so both give "fa". An identifier outside
// the known languages gives the empty text.
TEST(BootLanguage, LanguageFromIdentifier) {
    EXPECT_EQ(boot_language_for(1065), "fa");
    EXPECT_EQ(boot_language_for(1033), "en");
    EXPECT_EQ(boot_language_for(1025), "ar");
    EXPECT_EQ(boot_language_for(0x0c29), "fa");
    EXPECT_EQ(boot_language_for(1036), "");
    EXPECT_EQ(boot_language_for(0), "");
}

// A stand-in for the "reg" tool on PATH: it logs its arguments, one a line,
// and prints what the test put in place for the key it is asked about.
class FakeReg : public ::testing::Test {
protected:
    void install(const std::string& standard_output, const std::string& standard_error = "", int status = 0) {
        dir_.write_file("default.out", standard_output);
        dir_.write_file("default.err", standard_error);
        // pub_output_ is copied here, so a test must set it before it calls install.
        dir_.write_file("pub.out", pub_output_);
        const std::string d = dir_.path().string();
        dir_.write_executable("reg", "#!/bin/sh\n"
                                     "printf '%s\\n' \"$@\" >> '" +
                                         d +
                                         "/log'\n"
                                         "case \"$2\" in\n"
                                         "  *\\\\Pub\\\\*) /bin/cat '" +
                                         d +
                                         "/pub.out' ;;\n"
                                         "  *) /bin/cat '" +
                                         d + "/default.out'; /bin/cat '" + d +
                                         "/default.err' >&2 ;;\n"
                                         "esac\n"
                                         "exit " +
                                         std::to_string(status) + "\n");
    }
    // The script appends, so this holds the calls of one test in order, four lines to a call.
    std::string log() const { return dir_.read_file("log"); }
    std::string boot_language(std::vector<std::string> candidates = {"corvane"}) {
        return read_boot_language(candidates, "Corvane-analytics");
    }

    // The key in the heading is fixed and need not match the key asked for; what counts is that
    // the value comes last.
    static std::string reg_answer(const std::string& value) {
        return "\r\nHKEY_CURRENT_USER\\Software\\corvane\\Corvane-analytics\r\n"
               "    Installer Language    REG_SZ    " +
               value + "\r\n\r\n";
    }

    // Members are initialised in declaration order, so dir_ must stay above path_, whose
    // initialiser uses it.
    TempDir dir_;
    std::string pub_output_;
    // The directory goes in front, so a lookup meets the script before an installed reg. The
    // fallback covers an unset PATH, since a string may not be built from a null pointer.
    ScopedEnv path_{"PATH", dir_.path().string() + ":" +
                                (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin")};
};

TEST_F(FakeReg, AsksForTheInstallerLanguageValue) {
    install(reg_answer("1065"));
    EXPECT_EQ(boot_language(), "fa");
    // "Installer Language" on a single log line shows that the name with its space went over as
    // one argument.
    EXPECT_EQ(log(), "query\nHKCU\\Software\\corvane\\Corvane-analytics\n/v\nInstaller Language\n");
}

TEST_F(FakeReg, ValuesAndOutputs) {
    struct Case {
        const char* name;
        std::string output, error;
        int status;
        const char* expected;
    };
    // Two rows fix what counts as an answer: a good value with exit status 1 is still used, while
    // a number on standard error alone is not.
    const Case cases[] = {
        {"Persian", reg_answer("1065"), "", 0, "fa"},
        {"English", reg_answer("1033"), "", 0, "en"},
        {"Arabic", reg_answer("1025"), "", 0, "ar"},
        {"French", reg_answer("1036"), "", 0, ""},
        {"leading plus", reg_answer("+1065"), "", 0, "fa"},
        {"leading minus", reg_answer("-1065"), "", 0, ""},
        {"lone plus", reg_answer("+"), "", 0, ""},
        {"above 32 bits", reg_answer("4294967296"), "", 0, ""},
        {"exit status ignored", reg_answer("1033"), "", 1, "en"},
        {"only standard error", "",
         "ERROR: The system was unable to find the specified registry key or value.\r\n", 1, ""},
        {"no output at all", "", "", 0, ""},
        {"number in standard error only", "", "1065\n", 0, ""},
    };
    for (const auto& c : cases) {
        install(c.output, c.error, c.status);
        EXPECT_EQ(boot_language(), c.expected) << c.name;
    }
}

TEST_F(FakeReg, NoNumberMovesOnToTheNextCandidate) {
    // The last piece here is "here", which does not parse, so the search goes on to the next
    // publisher.
    pub_output_ = "ERROR: nothing here\n";
    install(reg_answer("1065"));
    EXPECT_EQ(boot_language({"Pub", "corvane"}), "fa");
    EXPECT_EQ(log(), "query\nHKCU\\Software\\Pub\\Corvane-analytics\n/v\nInstaller Language\n"
                     "query\nHKCU\\Software\\corvane\\Corvane-analytics\n/v\nInstaller Language\n");
}

TEST_F(FakeReg, AnotherLanguageEndsTheSearch) {
    // 1036 does parse, so the search stops with the empty text although the next key would have
    // given "fa". The log must therefore show a single query.
    pub_output_ = reg_answer("1036");
    install(reg_answer("1065"));
    EXPECT_EQ(boot_language({"Pub", "corvane"}), "");
    EXPECT_EQ(log(), "query\nHKCU\\Software\\Pub\\Corvane-analytics\n/v\nInstaller Language\n");
}

TEST(BootLanguage, NoRegToolGivesTheEmptyText) {
    TempDir empty;
    // PATH names just an empty directory, so the tool cannot be started; the call must still
    // return normally.
    ScopedEnv path("PATH", empty.path().string());
    EXPECT_EQ(read_boot_language(std::vector<std::string>{"corvane"}, "Corvane-analytics"), "");
    // With no candidates there is no key to ask about, and the result is the same empty text.
    EXPECT_EQ(read_boot_language(std::vector<std::string>{}, "Corvane-analytics"), "");
}

}  // namespace
}  // namespace corvane::shell
