/*
 * Runs real child processes through run_and_wait and start_detached and checks what comes back:
 * captured text, exit code or signal, start errors and inherited descriptors. The waited call
 * yields the whole result at once. The detached one yields a pid, which the tests follow through
 * /proc until its entry vanishes, the sign that the child was reaped and not merely ended. They
 * need Linux's /proc and common tools such as sh and sleep.
 */
#include "shell/process.h"

#include "test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <thread>
#include <unistd.h>

namespace corvane::shell {
namespace {

using Argv = std::vector<std::string>;

// "Z" while a zombie, nothing once reaped.
std::optional<char> process_state(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line))
        return std::nullopt;
    // The program name stands in parentheses and may itself hold spaces or ')', so the last ')'
    // counts: in "42 (a) b) S 1" the state S is two places after it.
    auto close = line.rfind(')');
    if (close == std::string::npos || close + 2 >= line.size())
        return std::nullopt;
    return line[close + 2];
}

// A zombie still has its stat entry, so true means reaped, not just ended. A zero limit gives
// false without a single look.
bool is_gone_within(pid_t pid, std::chrono::seconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (!process_state(pid))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

TEST(Process, CapturesBothStreamsAndTheExitCode) {
    auto run = run_and_wait(Argv{"sh", "-c", "echo out; echo err >&2; exit 3"}, ChildOutput::Capture);
    ASSERT_FALSE(run.is_error()) << run.error().text();
    EXPECT_EQ(run.value().standard_output, "out\n");
    EXPECT_EQ(run.value().standard_error, "err\n");
    EXPECT_EQ(run.value().exit.code, 3);
    EXPECT_FALSE(run.value().exit.success());
}

TEST(Process, ArgumentsReachTheChildUnparsed) {
    // printf reuses its format for each further argument, so a '|' ends each argument as the child
    // saw it; the empty last one shows as the second bar of the closing pair.
    const Argv argv = {"printf", "%s|", "a b", "$(echo no)", "; rm -rf x", "'\"", ""};
    auto run = run_and_wait(argv, ChildOutput::Capture);
    ASSERT_FALSE(run.is_error()) << run.error().text();
    EXPECT_EQ(run.value().standard_output, "a b|$(echo no)|; rm -rf x|'\"||");
    EXPECT_TRUE(run.value().exit.success());
}

// Both pipes filled beyond their buffers at once: the reader must drain
// both or the child blocks for ever.
TEST(Process, LargeOutputOnBothStreams) {
    // The child writes all of standard error first, so a reader that waited for the end of
    // standard output before touching the other pipe would hang. The unequal sizes would expose
    // swapped streams.
    auto run = run_and_wait(Argv{"sh", "-c", "head -c 1000000 /dev/zero >&2; head -c 1500000 /dev/zero"},
                            ChildOutput::Capture);
    ASSERT_FALSE(run.is_error()) << run.error().text();
    EXPECT_EQ(run.value().standard_output.size(), 1500000u);
    EXPECT_EQ(run.value().standard_error.size(), 1000000u);
}

TEST(Process, DiscardedOutputAndSignals) {
    auto run = run_and_wait(Argv{"sh", "-c", "echo out; echo err >&2"}, ChildOutput::Discard);
    ASSERT_FALSE(run.is_error()) << run.error().text();
    EXPECT_EQ(run.value().standard_output, "");
    EXPECT_EQ(run.value().standard_error, "");
    EXPECT_TRUE(run.value().exit.success());

    auto killed = run_and_wait(Argv{"sh", "-c", "kill -TERM $$"}, ChildOutput::Discard);
    ASSERT_FALSE(killed.is_error()) << killed.error().text();
    EXPECT_EQ(killed.value().exit.code, std::nullopt);
    EXPECT_EQ(killed.value().exit.signal, SIGTERM);
}

TEST(Process, InheritedOutputGoesToOurStreams) {
    // Our standard output points at a file while the child runs.
    testing::TempDir dir;
    auto file = dir.write_file("out", "");
    // Text still buffered from before would otherwise be flushed into the file.
    std::fflush(stdout);
    int saved = ::dup(STDOUT_FILENO);
    // dup2 does not copy O_CLOEXEC, so the child keeps descriptor 1. Both children share one file
    // offset, so the second writes after the 8 bytes of "through" and its newline.
    int target = ::open(file.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(target, 0);
    ::dup2(target, STDOUT_FILENO);
    ::close(target);
    auto run = run_and_wait(Argv{"echo", "through"}, ChildOutput::Inherit);
    auto detached = start_detached(Argv{"echo", "detached"}, ChildOutput::Inherit);
    if (!detached.is_error())
        is_gone_within(detached.value(), std::chrono::seconds(20));
    ::dup2(saved, STDOUT_FILENO);
    ::close(saved);
    // Checked only once standard output is back, since a failed ASSERT leaves the test at once.
    ASSERT_FALSE(run.is_error());
    ASSERT_FALSE(detached.is_error());
    EXPECT_EQ(run.value().standard_output, "");
    EXPECT_EQ(dir.read_file("out"), "through\ndetached\n");
}

TEST(Process, StartFailuresCarryTheSystemError) {
    testing::TempDir dir;
    dir.write_file("not-executable", "#!/bin/sh\n");
    const std::pair<Argv, std::string> cases[] = {
        {{"corvane-no-such-program"}, "No such file or directory (os error 2)"},
        {{(dir.path() / "not-executable").string()}, "Permission denied (os error 13)"},
        {{}, "Invalid argument (os error 22)"},
    };
    for (const auto& [argv, text] : cases) {
        auto waited = run_and_wait(argv, ChildOutput::Capture);
        ASSERT_TRUE(waited.is_error());
        EXPECT_EQ(waited.error().text(), text);
        auto detached = start_detached(argv, ChildOutput::Discard);
        ASSERT_TRUE(detached.is_error());
        EXPECT_EQ(detached.error().text(), text);
    }
    // A detached start yields only a pid, with nowhere to put captured text, so Capture is
    // refused.
    EXPECT_TRUE(start_detached(Argv{"true"}, ChildOutput::Capture).is_error());
}

TEST(Process, DetachedChildrenAreReaped) {
    std::vector<pid_t> pids;
    for (auto output : {ChildOutput::Discard, ChildOutput::Inherit, ChildOutput::Discard}) {
        auto pid = start_detached(Argv{"sh", "-c", "exit 0"}, output);
        ASSERT_FALSE(pid.is_error()) << pid.error().text();
        pids.push_back(pid.value());
    }
    // A long-running one started first must not hold up the reaping of the
    // others.
    auto slow = start_detached(Argv{"sleep", "60"}, ChildOutput::Discard);
    ASSERT_FALSE(slow.is_error());
    auto fast = start_detached(Argv{"true"}, ChildOutput::Discard);
    ASSERT_FALSE(fast.is_error());
    pids.push_back(fast.value());
    for (pid_t pid : pids)
        EXPECT_TRUE(is_gone_within(pid, std::chrono::seconds(20)))
            << "pid " << pid << " state " << process_state(pid).value_or('-');
    // Still alive here, so the others were reaped during its run and not after it.
    auto slow_state = process_state(slow.value());
    EXPECT_TRUE(slow_state && *slow_state != 'Z');
    ::kill(slow.value(), SIGKILL);
    EXPECT_TRUE(is_gone_within(slow.value(), std::chrono::seconds(20)));

    // Waited runs still see their own child's status.
    auto run = run_and_wait(Argv{"sh", "-c", "exit 7"}, ChildOutput::Discard);
    ASSERT_FALSE(run.is_error());
    // A reaper that waited for any child could have taken this status first.
    EXPECT_EQ(run.value().exit.code, 7);
}

// A descriptor this process left inheritable (a lock file, say) must not
// reach a child such as an installer.
TEST(Process, ChildrenGetNoFurtherDescriptors) {
    testing::TempDir dir;
    auto file = dir.write_file("held", "");
    int opened = ::open(file.c_str(), O_RDONLY);
    ASSERT_GE(opened, 0);
    // F_DUPFD takes the lowest free number from 100 up, clear of the low ones that the child's
    // shell may open for itself.
    int fd = ::fcntl(opened, F_DUPFD, 100);  // deliberately without FD_CLOEXEC
    ::close(opened);
    ASSERT_GE(fd, 100);
    auto run =
        run_and_wait(Argv{"sh", "-c", "test -e /proc/self/fd/" + std::to_string(fd) + " && echo leaked"},
                     ChildOutput::Capture);
    ::close(fd);
    ASSERT_FALSE(run.is_error());
    // With the descriptor absent, test fails and the echo is skipped, so the wanted result is
    // empty output with a non-zero exit code.
    EXPECT_EQ(run.value().standard_output, "");
}

}  // namespace
}  // namespace corvane::shell
