// The installed speech-dispatcher client, found by the real "which". Runs in
// the test sandbox: the speech daemon started here writes into the sandbox's
// own runtime folder and ends with it.
#include "shell/process.h"
#include "shell/speech/tts.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace corvane::shell {
namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

template <typename Condition>
bool poll_until(Condition condition) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

TEST(RealSpeechTool, IsFoundAndSpeaksAPageTextThatLooksLikeAnOption) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!std::getenv("CORVANE_SANDBOX_INSIDE") || !runtime)
        GTEST_SKIP() << "needs the test sandbox: it starts a speech daemon of its own";

    // The daemon that the client would start by itself, but with a log that
    // shows each message it is given.
    const fs::path log_dir = fs::path(runtime) / "speech-log";
    fs::create_directories(log_dir);
    const std::string daemon[] = {"speech-dispatcher", "-d", "-l", "5", "-L", log_dir.string(), "-t", "0"};
    auto started = run_and_wait(daemon, ChildOutput::Discard);
    ASSERT_FALSE(started.is_error()) << started.error().text();
    ASSERT_TRUE(
        poll_until([&] { return fs::exists(fs::path(runtime) / "speech-dispatcher" / "speechd.sock"); }));

    EXPECT_TRUE(tts_available());
    EXPECT_EQ(find_tts_backend(), std::optional<std::string_view>("spd-say"));
    auto spoken = tts_speak("-C hello", "en-US", 1.0);
    ASSERT_FALSE(spoken.is_error()) << spoken.error().text();

    // The whole text reached the daemon as a message, not as the cancel option.
    const fs::path log = log_dir / "speech-dispatcher.log";
    EXPECT_TRUE(
        poll_until([&] { return read_file(log).find("Queueing message |-C hello|") != std::string::npos; }));
    tts_stop();
}

}  // namespace
}  // namespace corvane::shell
