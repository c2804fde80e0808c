// The availability probe is answered once per process, so this program holds
// the one test that may call tts_available().
#include "fake_speech_tools.h"

#include "shell/speech/tts.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace corvane::shell {
namespace {

using testing::cancel_run;
using testing::FakeSpeechTools;
using testing::speak_run;
using testing::ToolRun;
using testing::which_run;
using Runs = std::vector<ToolRun>;

TEST(TtsAvailable, ProbesOnceAndKeepsTheAnswer) {
    FakeSpeechTools tools(FakeSpeechTools::Which::Present, /*speech_tool=*/false);

    // Requests arriving together share one lookup.
    std::vector<std::thread> requests;
    std::vector<char> answers(8, true);
    for (auto& answer : answers)
        requests.emplace_back([&answer] { answer = tts_available(); });
    for (auto& request : requests)
        request.join();
    EXPECT_EQ(answers, std::vector<char>(8, false));
    EXPECT_EQ(tools.runs(), Runs{which_run()});

    // Installed after the probe: the probe's answer stands, while speaking
    // and stopping look the tool up afresh and find it.
    tools.install_speech_tool();
    EXPECT_FALSE(tts_available());
    EXPECT_EQ(tools.runs(), Runs{which_run()});
    EXPECT_FALSE(tts_speak("hello", std::nullopt, std::nullopt).is_error());
    EXPECT_EQ(tools.wait_for_runs(4),
              (Runs{which_run(), which_run(), cancel_run(), speak_run({"-r", "0", "--", "hello"})}));
}

}  // namespace
}  // namespace corvane::shell
