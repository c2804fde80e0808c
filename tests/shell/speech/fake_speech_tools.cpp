/*
 * Builds a folder of small shell scripts that replace the real tools, and reads back what they
 * did. Each script appends its record to one shared log file, which runs() parses afresh on every
 * call. A named pipe, once made, holds speaking runs before they log until a line is written to
 * it.
 */
#include "fake_speech_tools.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace corvane::shell::testing {
namespace {

// Only shell built-ins: PATH holds nothing but the fakes. One NUL-ended
// field each ("run", program, argument count, arguments), so any argument
// survives, newlines included, and a half-written record is recognisable.
std::string log_line(const std::filesystem::path& log, const std::string& program) {
    // printf repeats its format for each argument: a cancel run logs run, spd-say, 1 and -C, each
    // ended by a NUL.
    return "printf '%s\\0' run " + program + " \"$#\" \"$@\" >> '" + log.string() + "'\n";
}

std::string stream_lines(const std::string& program) {
    return "echo \"" + program + " stdout $1\"\necho \"" + program + " stderr $1\" >&2\n";
}

}  // namespace

FakeSpeechTools::FakeSpeechTools(Which which, bool speech_tool) : log_(dir_.path() / "runs.log") {
    dir_.write_file("runs.log", "");
    if (which != Which::Absent) {
        // The bracket test is the script's last command, so its status is the answer. It looks at
        // the folder on each run, so a tool installed later is found.
        std::string answer =
            which == Which::AlwaysYes ? "exit 0\n" : "[ -x '" + dir_.path().string() + "/'\"$1\" ]\n";
        dir_.write_executable("which",
                              "#!/bin/sh\n" + stream_lines("which") + log_line(log_, "which") + answer);
    }
    if (speech_tool)
        install_speech_tool();
    path_.emplace("PATH", dir_.path().string());
}

void FakeSpeechTools::install_speech_tool() const {
    const std::string gate = (dir_.path() / "gate").string();
    dir_.write_executable("spd-say", "#!/bin/sh\n" + stream_lines("spd-say") +
                                         "if [ \"$1\" != -C ] && [ -p '" + gate + "' ]; then read line < '" +
                                         gate + "'; fi\n" + log_line(log_, "spd-say"));
}

void FakeSpeechTools::hold_speaking_runs() const {
    // mkfifo fails when the gate already exists, so a second hold on the same object throws.
    if (mkfifo((dir_.path() / "gate").c_str(), 0600) != 0)
        throw std::runtime_error("mkfifo failed");
}

void FakeSpeechTools::release_speaking_run() const {
    // Opening for writing waits for the held run to open its end.
    int fd = open((dir_.path() / "gate").c_str(), O_WRONLY);
    if (fd < 0)
        throw std::runtime_error("cannot open the gate");
    (void)!write(fd, "go\n", 3);
    close(fd);
}

std::vector<ToolRun> FakeSpeechTools::runs() const {
    std::ifstream in(log_, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    std::vector<std::string> fields;
    std::string field;
    while (std::getline(content, field, '\0'))
        fields.push_back(field);
    // getline also returns text that no NUL has ended yet, and that field may be cut short.
    if (!content.str().empty() && content.str().back() != '\0')
        fields.pop_back();  // still being written

    std::vector<ToolRun> runs;
    std::size_t i = 0;
    while (i + 3 <= fields.size() && fields[i] == "run") {
        std::size_t count = std::stoul(fields[i + 2]);
        // A record that announces 2 arguments but has one so far needs 5 fields and finds 4, so it
        // is left for a later read.
        if (i + 3 + count > fields.size())
            break;
        ToolRun run{fields[i + 1], {}};
        run.arguments.assign(fields.begin() + static_cast<long>(i + 3),
                             fields.begin() + static_cast<long>(i + 3 + count));
        runs.push_back(std::move(run));
        i += 3 + count;
    }
    return runs;
}

// On timeout it gives what it has, so the caller's comparison shows what is missing. The log is
// read once even with a zero limit.
std::vector<ToolRun> FakeSpeechTools::wait_for_runs(std::size_t count, std::chrono::seconds limit) const {
    auto deadline = std::chrono::steady_clock::now() + limit;
    auto seen = runs();
    while (seen.size() < count && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        seen = runs();
    }
    return seen;
}

// GoogleTest finds this by name to print a failed comparison; the brackets keep an empty argument
// visible as [].
void PrintTo(const ToolRun& run, std::ostream* out) {
    *out << run.program;
    for (const auto& argument : run.arguments)
        *out << " [" << argument << "]";
}

ToolRun which_run() {
    return {"which", {"spd-say"}};
}
ToolRun cancel_run() {
    return {"spd-say", {"-C"}};
}
ToolRun speak_run(std::vector<std::string> arguments) {
    return {"spd-say", std::move(arguments)};
}

}  // namespace corvane::shell::testing
