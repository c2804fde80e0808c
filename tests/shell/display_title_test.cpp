/*
 * Checks the choice between a Persian and an English title. Locale variables give a language name,
 * the code in that name gives a primary language identifier, and an identifier's low ten bits pick
 * the title. The environment table passes in a lookup over a map, so its results do not depend on
 * the machine, while the last test reads the process's own variables.
 */
#include "shell/display_title.h"

#include "test_support.h"

#include <gtest/gtest.h>

#include <map>

namespace corvane::shell {
namespace {

constexpr const char* kPersianTitle = "سنجش";
constexpr const char* kOtherTitle = "Web Analytics";

// The returned function owns the map, so it stays usable after the argument is gone. A variable
// set to "" comes back as an empty string and not as absent, which the "is unset" rows rely on.
EnvironmentLookup lookup_in(std::map<std::string, std::string> variables) {
    return [variables = std::move(variables)](std::string_view name) -> std::optional<std::string> {
        auto found = variables.find(std::string(name));
        if (found == variables.end())
            return std::nullopt;
        return found->second;
    };
}

// Masking with 0x3FF turns 0xFC29 into 0x29, a match, but leaves 0x0129 as it is.
TEST(DisplayTitle, LowTenBitsOfTheLanguageIdentifierDecide) {
    EXPECT_EQ(display_title_for(0x29), kPersianTitle);
    EXPECT_EQ(display_title_for(0x0429), kPersianTitle);  // Persian (Iran)
    EXPECT_EQ(display_title_for(0xFC29), kPersianTitle);  // any sub-language
    EXPECT_EQ(display_title_for(0x0409), kOtherTitle);
    EXPECT_EQ(display_title_for(0x0401), kOtherTitle);
    EXPECT_EQ(display_title_for(0x0000), kOtherTitle);
    EXPECT_EQ(display_title_for(0x0129), kOtherTitle);  // 0x29 in the low byte only
}

TEST(DisplayTitle, LanguageCodesMapToPrimaryLanguageIdentifiers) {
    // The code ends at "_", "-", "." or "@" and its case does not matter. Unknown or malformed
    // names give 0.
    const std::pair<const char*, std::uint16_t> cases[] = {
        {"fa", 0x29},         {"fa_IR.UTF-8", 0x29},
        {"FA_ir", 0x29},      {"en_US.UTF-8", 0x09},
        {"en", 0x09},         {"ar_EG", 0x01},
        {"fr_FR@euro", 0x0c}, {"de", 0x07},
        {"pt_BR", 0x16},      {"zh_CN.GB18030", 0x04},
        {"fil_PH", 0x64},     {"fa-IR", 0x29},
        {"xx_YY", 0x00},      {"", 0x00},
        {"C", 0x00},          {"f4", 0x00},
    };
    for (const auto& [name, id] : cases)
        EXPECT_EQ(primary_language_of(name), id) << name;
}

struct EnvironmentCase {
    const char* name;
    std::map<std::string, std::string> variables;
    const char* expected;
};

TEST(DisplayTitle, FromTheLocaleEnvironment) {
    // The locale comes from the first non-empty of LC_ALL, LC_MESSAGES and LANG. Unless that is C
    // or POSIX, a non-empty LANGUAGE decides instead: "::xx:fa:en" skips the empty and unknown
    // entries and stops at fa. With "xx:yy" there is no return to LANG, so the English title is
    // expected.
    const EnvironmentCase cases[] = {
        {"nothing set (C locale)", {}, kOtherTitle},
        {"LANG Persian", {{"LANG", "fa_IR.UTF-8"}}, kPersianTitle},
        {"LANG English", {{"LANG", "en_US.UTF-8"}}, kOtherTitle},
        {"LANG Arabic", {{"LANG", "ar_SA.UTF-8"}}, kOtherTitle},
        {"LC_MESSAGES over LANG", {{"LANG", "en_US.UTF-8"}, {"LC_MESSAGES", "fa_IR.UTF-8"}}, kPersianTitle},
        {"LC_ALL over LC_MESSAGES", {{"LC_ALL", "en_GB.UTF-8"}, {"LC_MESSAGES", "fa_IR.UTF-8"}}, kOtherTitle},
        {"empty LC_ALL is unset", {{"LC_ALL", ""}, {"LANG", "fa_IR.UTF-8"}}, kPersianTitle},
        {"LANGUAGE over the locale", {{"LANG", "en_US.UTF-8"}, {"LANGUAGE", "fa"}}, kPersianTitle},
        {"LANGUAGE over LC_ALL", {{"LC_ALL", "en_US.UTF-8"}, {"LANGUAGE", "fa_IR:en"}}, kPersianTitle},
        {"first known LANGUAGE entry", {{"LANG", "en_US.UTF-8"}, {"LANGUAGE", "::xx:fa:en"}}, kPersianTitle},
        {"first LANGUAGE entry wins", {{"LANG", "fa_IR.UTF-8"}, {"LANGUAGE", "en:fa"}}, kOtherTitle},
        {"no known LANGUAGE entry", {{"LANG", "fa_IR.UTF-8"}, {"LANGUAGE", "xx:yy"}}, kOtherTitle},
        {"empty LANGUAGE is unset", {{"LANG", "fa_IR.UTF-8"}, {"LANGUAGE", ""}}, kPersianTitle},
        {"LANGUAGE ignored in the C locale", {{"LANGUAGE", "fa"}}, kOtherTitle},
        {"LANGUAGE ignored with LANG=C", {{"LANG", "C"}, {"LANGUAGE", "fa"}}, kOtherTitle},
        {"LANGUAGE ignored with LC_ALL=POSIX",
         {{"LC_ALL", "POSIX"}, {"LANG", "fa_IR"}, {"LANGUAGE", "fa"}},
         kOtherTitle},
        {"C.UTF-8 is a locale of its own", {{"LANG", "C.UTF-8"}, {"LANGUAGE", "fa"}}, kPersianTitle},
    };
    for (const auto& c : cases)
        EXPECT_EQ(display_title(lookup_in(c.variables)), c.expected) << c.name;
}

TEST(DisplayTitle, ReadsTheProcessEnvironment) {
    // LANGUAGE and LC_ALL have to be cleared because either would outrank LC_MESSAGES. LANG can
    // keep its value, as it ranks lower.
    testing::ScopedEnv language("LANGUAGE", std::nullopt);
    testing::ScopedEnv all("LC_ALL", std::nullopt);
    testing::ScopedEnv messages("LC_MESSAGES", "fa_IR.UTF-8");
    EXPECT_EQ(display_title(), kPersianTitle);
}

}  // namespace
}  // namespace corvane::shell
