// The speaking and cancelling commands against fake tools on PATH. Nothing
// here calls tts_available(): its answer is fixed per process, so the probe
// has its own test program.
#include "fake_speech_tools.h"

#include "shell/speech/tts.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <fcntl.h>
#include <iomanip>
#include <limits>
#include <unistd.h>

namespace corvane::shell {
namespace {

using testing::cancel_run;
using testing::FakeSpeechTools;
using testing::speak_run;
using testing::ToolRun;
using testing::which_run;
using Runs = std::vector<ToolRun>;

std::string repeat(std::string_view piece, std::size_t times) {
    std::string text;
    for (std::size_t i = 0; i < times; ++i)
        text += piece;
    return text;
}

// Speaks with fresh fakes and gives every run once the detached one has
// logged: the lookup, the cancel and the speaking run.
Runs runs_of_speak(std::string_view text, std::optional<std::string_view> lang, std::optional<double> rate) {
    FakeSpeechTools tools;
    auto result = tts_speak(text, lang, rate);
    EXPECT_FALSE(result.is_error()) << result.error().text();
    return tools.wait_for_runs(3);
}

TEST(TtsSpeak, MapsTheRateOntoTheToolsScale) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    const struct {
        std::optional<double> rate;
        const char* value;
    } cases[] = {
        {std::nullopt, "0"},
        {1.0, "0"},
        {0.0, "-90"},
        {-3.0, "-90"},
        {0.1, "-90"},
        {0.5, "-50"},
        {0.75, "-25"},
        {1.25, "25"},
        {1.5, "50"},
        {2.0, "100"},
        {3.0, "100"},
        {1e300, "100"},
        {-1e300, "-90"},
        {inf, "100"},
        {-inf, "-90"},
        {1.125, "13"},
        {0.875, "-13"},
        {0.999, "0"},
        {std::numeric_limits<double>::quiet_NaN(), "0"},
        // Single precision: 1.00500001 is the float 1.00499999523, which maps
        // to 0.4999995 and rounds to 0 (in double it would round to 1).
        {1.00500001, "0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rate ? (::testing::Message() << std::setprecision(17) << *c.rate)
                            : ::testing::Message("absent"));
        EXPECT_EQ(runs_of_speak("hi", std::nullopt, c.rate),
                  (Runs{which_run(), cancel_run(), speak_run({"-r", c.value, "--", "hi"})}));
    }
}

TEST(TtsSpeak, PassesThePrimaryLanguageSubtag) {
    const std::string persian_word = "\u0633\u0644\u0627\u0645";
    EXPECT_EQ(runs_of_speak(persian_word, "fa-IR", 1.5),
              (Runs{which_run(), cancel_run(), speak_run({"-r", "50", "-l", "fa", "--", persian_word})}));

    const struct {
        std::optional<std::string_view> lang;
        std::vector<std::string> arguments;
    } cases[] = {
        {"en_US", {"-r", "0", "-l", "en", "--", "hi"}},
        {"de", {"-r", "0", "-l", "de", "--", "hi"}},
        {"zh-Hant_TW", {"-r", "0", "-l", "zh", "--", "hi"}},
        {"", {"-r", "0", "-l", "", "--", "hi"}},
        {"-x", {"-r", "0", "-l", "", "--", "hi"}},
        {"_x", {"-r", "0", "-l", "", "--", "hi"}},
        {std::nullopt, {"-r", "0", "--", "hi"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lang ? std::string(*c.lang) : "absent");
        EXPECT_EQ(runs_of_speak("hi", c.lang, std::nullopt).back(), speak_run(c.arguments));
    }
}

TEST(TtsSpeak, SpeaksAtMost400ScalarValuesUntrimmed) {
    const std::string astral = "\U0001F600";  // four bytes in UTF-8
    const struct {
        std::string text;
        std::string spoken;
    } cases[] = {
        {repeat("a", 401), repeat("a", 400)},
        {repeat("a", 400), repeat("a", 400)},
        {repeat(astral, 400), repeat(astral, 400)},
        {repeat(astral, 399) + "ab", repeat(astral, 399) + "a"},
        {"  two\nlines \n", "  two\nlines \n"},
        // Leading dashes are text, never options of the tool.
        {"-C", "-C"},
        {"--help", "--help"},
        {"-r 100 -- x", "-r 100 -- x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 40));
        EXPECT_EQ(runs_of_speak(c.text, std::nullopt, std::nullopt).back(),
                  speak_run({"-r", "0", "--", c.spoken}));
    }
}

TEST(TtsSpeak, BlankTextRunsNothingAfterTheLookup) {
    const std::string cases[] = {
        "", " ", " \n\t\r\n", "\u00A0\u3000\u2028", repeat(" ", 400) + "cut away",
    };
    for (const auto& text : cases) {
        SCOPED_TRACE(text);
        FakeSpeechTools tools;
        EXPECT_FALSE(tts_speak(text, "en", 1.0).is_error());
        EXPECT_EQ(tools.runs(), Runs{which_run()});
    }
}

TEST(TtsSpeak, WithoutTheToolFailsBeforeLookingAtTheText) {
    const struct {
        const char* name;
        FakeSpeechTools::Which which;
        bool speech_tool;
        Runs runs_per_call;
    } setups[] = {
        {"no speech tool", FakeSpeechTools::Which::Present, false, {which_run()}},
        {"no which", FakeSpeechTools::Which::Absent, true, {}},
    };
    for (const auto& setup : setups) {
        SCOPED_TRACE(setup.name);
        FakeSpeechTools tools(setup.which, setup.speech_tool);
        for (std::string_view text : {"hello", "", "  \n"}) {
            auto result = tts_speak(text, "en", 1.0);
            ASSERT_TRUE(result.is_error());
            EXPECT_EQ(result.error().text(), "no tts backend");
        }
        tts_stop();
        Runs expected;
        for (int call = 0; call < 4; ++call)
            expected.insert(expected.end(), setup.runs_per_call.begin(), setup.runs_per_call.end());
        EXPECT_EQ(tools.runs(), expected);
    }
}

TEST(TtsSpeak, ReportsWhyTheToolCouldNotStart) {
    // "which" claims the tool, but there is none to start: the cancel's
    // failure is ignored, the speaking run's is the answer.
    FakeSpeechTools tools(FakeSpeechTools::Which::AlwaysYes, false);
    auto result = tts_speak("hello", std::nullopt, std::nullopt);
    ASSERT_TRUE(result.is_error());
    EXPECT_EQ(result.error().text(), base::Error::from_errno(ENOENT).text());
    EXPECT_EQ(tools.runs(), Runs{which_run()});
}

TEST(TtsSpeak, RefusesANulCharacterItCannotPassOn) {
    using namespace std::string_view_literals;
    FakeSpeechTools tools;
    auto in_text = tts_speak("one\0two"sv, std::nullopt, std::nullopt);
    ASSERT_TRUE(in_text.is_error());
    EXPECT_EQ(in_text.error().text(), "tts_speak: text contains a NUL character");
    auto in_lang = tts_speak("hello", "e\0n"sv, std::nullopt);
    ASSERT_TRUE(in_lang.is_error());
    EXPECT_EQ(in_lang.error().text(), "tts_speak: lang contains a NUL character");
    // Nothing was cancelled for a request that could not be spoken.
    EXPECT_EQ(tools.runs(), (Runs{which_run(), which_run()}));

    // A NUL past the 400th scalar value is cut away with the rest.
    std::string long_text = repeat("a", 400) + '\0';
    EXPECT_FALSE(tts_speak(long_text, std::nullopt, std::nullopt).is_error());
    EXPECT_EQ(tools.wait_for_runs(5).back(), speak_run({"-r", "0", "--", repeat("a", 400)}));
}

TEST(TtsSpeak, DoesNotWaitForTheSpeakingRun) {
    FakeSpeechTools tools;
    tools.hold_speaking_runs();
    // The held run can only log after it is released, which happens only
    // after tts_speak has returned: a waiting tts_speak would hang here.
    EXPECT_FALSE(tts_speak("hello", std::nullopt, std::nullopt).is_error());
    EXPECT_EQ(tools.runs(), (Runs{which_run(), cancel_run()}));
    tools.release_speaking_run();
    EXPECT_EQ(tools.wait_for_runs(3).back(), speak_run({"-r", "0", "--", "hello"}));
}

TEST(TtsStop, LooksUpThenWaitsForTheCancel) {
    FakeSpeechTools tools;
    tts_stop();
    // Read at once: the cancel run has ended before tts_stop returns.
    EXPECT_EQ(tools.runs(), (Runs{which_run(), cancel_run()}));
    tts_stop();
    EXPECT_EQ(tools.runs(), (Runs{which_run(), cancel_run(), which_run(), cancel_run()}));
}

// Points this process's standard output and error at a file while alive.
class CapturedStreams {
public:
    CapturedStreams() : file_(std::tmpfile()) {
        std::fflush(nullptr);
        saved_out_ = dup(STDOUT_FILENO);
        saved_err_ = dup(STDERR_FILENO);
        dup2(fileno(file_), STDOUT_FILENO);
        dup2(fileno(file_), STDERR_FILENO);
    }
    ~CapturedStreams() {
        restore();
        std::fclose(file_);
    }
    std::string text() {
        restore();
        std::string content;
        std::rewind(file_);
        for (int c; (c = std::fgetc(file_)) != EOF;)
            content += static_cast<char>(c);
        return content;
    }

private:
    void restore() {
        if (saved_out_ < 0)
            return;
        std::fflush(nullptr);
        dup2(saved_out_, STDOUT_FILENO);
        dup2(saved_err_, STDERR_FILENO);
        close(saved_out_);
        close(saved_err_);
        saved_out_ = saved_err_ = -1;
    }
    std::FILE* file_;
    int saved_out_ = -1;
    int saved_err_ = -1;
};

TEST(TtsSpeak, OnlyTheCancelRunShowsItsOutput) {
    FakeSpeechTools tools;
    CapturedStreams streams;
    EXPECT_FALSE(tts_speak("hello", std::nullopt, std::nullopt).is_error());
    ASSERT_EQ(tools.wait_for_runs(3).size(), 3u);
    EXPECT_EQ(streams.text(), "spd-say stdout -C\nspd-say stderr -C\n");
}

}  // namespace
}  // namespace corvane::shell
