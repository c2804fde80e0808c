// The dispatcher's name matching, and the label rule and size clamps of the
// window commands.
#include "shell/dispatcher.h"
#include "shell/window_commands.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace corvane::shell {
namespace {

// A name is served on an exact match. The unserved list varies a served name by case, by a space
// or line end, and by one letter less or more, so that trimming, case folding or prefix matching
// would fail here.
TEST(Dispatcher, ServesExactNamesOnly) {
    const std::string_view served[] = {"tts_stop",
                                       "tts_speak",
                                       "tts_available",
                                       "corvane_gate_open",
                                       "corvane_gate_show",
                                       "corvane_app_ready",
                                       "corvane_open_app_window",
                                       "corvane_window_ctl",
                                       "corvane_open_window",
                                       "corvane_update_begin",
                                       "corvane_update_chunk",
                                       "corvane_update_install",
                                       "corvane_signin_state",
                                       "corvane_signin_mint",
                                       "corvane_signin_share",
                                       "corvane_signin_forget",
                                       "corvane_signin_forget_here"};
    for (auto name : served)
        EXPECT_TRUE(serves_command(name)) << name;
    const std::string_view unserved[] = {"TTS_STOP",
                                         "tts_stop ",
                                         " tts_stop",
                                         "corvane_gate",
                                         "corvane_gate_show\n",
                                         "tts_sto",
                                         "tts_stopp",
                                         "",
                                         "kestrin_devtools",
                                         "kestrin_private_window",
                                         "kestrin_set_options",
                                         "plugin:window|close"};
    for (auto name : unserved)
        EXPECT_FALSE(serves_command(name)) << name;
    // The length 9 takes in the zero byte after the eight letters. A comparison that stopped at
    // the zero byte would wrongly accept this name.
    EXPECT_FALSE(serves_command(std::string_view("tts_stop\0", 9)));
}

// Characters outside the set are dropped, not replaced, and what is left is cut to 48. If nothing
// is left, the label becomes "corvane-game", just as for an absent one.
TEST(WindowLabel, KeepsOnlyAsciiLettersDigitsUnderscoreAndDash) {
    struct Case {
        std::optional<std::string> label;
        std::string expected;
    };
    const std::string sixty(60, 'a');
    // In the row with 47 letters b, both dots are dropped, c becomes the 48th kept character and d
    // is cut off. Counting input bytes would have lost the c as well.
    const Case cases[] = {
        {std::nullopt, "corvane-game"},
        {"", "corvane-game"},
        {"...", "corvane-game"},
        {"بازی", "corvane-game"},
        {"my game.v2 بازی_x-Y", "mygamev2_x-Y"},
        {sixty, std::string(48, 'a')},
        // The limit counts kept characters, not input bytes.
        {"." + std::string(47, 'b') + ".cd", std::string(47, 'b') + "c"},
        {"main", "main"},
        {"Main\t", "Main"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(window_label_from(c.label), c.expected) << (c.label ? *c.label : "<absent>");
}

TEST(WindowSizes, DefaultAndClampPerCommand) {
    // One request is put to both commands, which share the default of 1280 by 800 and the upper
    // limit of 7680 by 4320 but differ in the lower one: 320 by 240 against 480 by 360.
    struct Case {
        std::optional<double> width, height;
        double ctl_width, ctl_height, open_width, open_height;
    };
    // Width and height are handled apart: -5 by 5000 becomes 320 by 4320, and an absent width
    // takes 1280 while 1e300 is cut to 4320. Fractions within the range pass unrounded.
    const Case cases[] = {
        {std::nullopt, std::nullopt, 1280, 800, 1280, 800},
        {100, 100, 320, 240, 480, 360},
        {10000, 10000, 7680, 4320, 7680, 4320},
        {-5, 5000, 320, 4320, 480, 4320},
        {400.5, 300.25, 400.5, 300.25, 480, 360},
        {std::nullopt, 1e300, 1280, 4320, 1280, 4320},
    };
    for (const auto& c : cases) {
        auto ctl = window_ctl_size(c.width, c.height);
        auto open = open_window_size(c.width, c.height);
        // Exact comparison of doubles works here because 400.5, 300.25 and the whole numbers have
        // exact binary forms.
        EXPECT_EQ(ctl.width, c.ctl_width);
        EXPECT_EQ(ctl.height, c.ctl_height);
        EXPECT_EQ(open.width, c.open_width);
        EXPECT_EQ(open.height, c.open_height);
    }
}

}  // namespace
}  // namespace corvane::shell
