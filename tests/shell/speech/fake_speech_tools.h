// Stand-ins for "which" and "spd-say" in a private folder that becomes the
// whole PATH for the fixture's lifetime. Each run appends its name and argv
// to a log, so a test sees exactly which programs ran, in which order, with
// which arguments. Both print a line to standard output and standard error,
// so a test can tell where a run's streams went.
#pragma once

#include "test_support.h"

#include <chrono>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace corvane::shell::testing {

struct ToolRun {
    std::string program;  // "which" or "spd-say"
    std::vector<std::string> arguments;

    bool operator==(const ToolRun&) const = default;
};

void PrintTo(const ToolRun& run, std::ostream* out);

class FakeSpeechTools {
public:
    enum class Which { Present, Absent, AlwaysYes };

    explicit FakeSpeechTools(Which which = Which::Present, bool speech_tool = true);

    // Installs the fake speech tool now (for a tool that appears later).
    void install_speech_tool() const;
    // From now on, each speaking run (not a "-C" run) blocks before it logs,
    // until release_speaking_run() lets one through.
    void hold_speaking_runs() const;
    void release_speaking_run() const;

    // The completed runs so far.
    std::vector<ToolRun> runs() const;
    // Polls the log until at least `count` runs are complete; gives them all.
    std::vector<ToolRun> wait_for_runs(std::size_t count,
                                       std::chrono::seconds limit = std::chrono::seconds(20)) const;

    const std::filesystem::path& folder() const { return dir_.path(); }

private:
    TempDir dir_;
    std::filesystem::path log_;
    std::optional<ScopedEnv> path_;
};

ToolRun which_run();
ToolRun cancel_run();
ToolRun speak_run(std::vector<std::string> arguments);

}  // namespace corvane::shell::testing
