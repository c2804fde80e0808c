// "--corvane-signin-state" and "--corvane-signout" through real processes of
// the program: no display at all, the real Secret Service of the sandbox and
// the local HTTPS stand-in of the platform.
#include "signin_api.h"

#include <keyloft/lock.h>
#include <keyloft/record.h>
#include <keyloft/storage.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <thread>

namespace {

namespace fs = std::filesystem;
using corvane::test::HttpsServer;
using corvane::test::SigninApi;
using corvane::test::SigninTokens;
using namespace std::chrono_literals;

// A result that still has status -1 means that the program was not run, because the pipe could not
// be made.
struct ProgramRun {
    int status = -1;  // 128 + the signal for a killed process
    std::string out;
    std::string err;
};

// A missing file reads as empty, so a stream that went into the closed pipe comes back as empty
// text.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Where the streams go: files, standard output into a pipe whose reader is
// gone, or both streams into it.
enum class Stdout { File, ClosedPipe, BothClosedPipe };

// Runs the program with `arguments` (after argv[0]) and the environment
// changes, waits up to 60 s, and collects both streams.
ProgramRun run_program(const std::vector<std::string>& arguments,
                       const std::map<std::string, std::optional<std::string>>& environment = {},
                       Stdout stdout_kind = Stdout::File) {
    // The process id keeps test processes running side by side apart. Within one process the name
    // is reused, which works because each run waits for the program and removes the folder before
    // returning.
    fs::path folder = fs::temp_directory_path() / ("options-run-" + std::to_string(getpid()));
    fs::create_directories(folder);
    fs::path out_path = folder / "out", err_path = folder / "err";
    int pipe_fds[2] = {-1, -1};
    if (stdout_kind != Stdout::File && pipe(pipe_fds) != 0)
        return {};

    // Built before the fork, so that the child's argument pointers refer to strings that stay
    // alive until execv.
    std::vector<std::string> argv_text{CORVANE_PROGRAM};
    argv_text.insert(argv_text.end(), arguments.begin(), arguments.end());
    pid_t pid = fork();
    if (pid == 0) {
        for (const auto& [name, value] : environment) {
            if (value)
                setenv(name.c_str(), value->c_str(), 1);
            else
                unsetenv(name.c_str());
        }
        int out = stdout_kind == Stdout::File ? open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600)
                                              : pipe_fds[1];
        int err = stdout_kind == Stdout::BothClosedPipe
                      ? pipe_fds[1]
                      : open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(out, 1);
        dup2(err, 2);
        // The child inherits the reading end as well. If it stayed open the pipe would still have
        // a reader, and writes would succeed instead of failing.
        if (pipe_fds[0] >= 0)
            close(pipe_fds[0]);
        std::vector<char*> argv;
        for (auto& a : argv_text)
            argv.push_back(a.data());
        // execv finds the end of the list by this null pointer.
        argv.push_back(nullptr);
        // An ignored signal stays ignored across execv. Setting the default makes sure that the
        // program copes with a closed pipe by itself and not thanks to a setting inherited from
        // the test runner.
        signal(SIGPIPE, SIG_DFL);
        execv(argv[0], argv.data());
        // Reached only when execv fails. _exit skips the exit handlers and buffered output copied
        // from the test process; 127 is the shell's usual status for a command not found.
        _exit(127);
    }
    // The reading end goes at once: every write to the pipe meets a closed reader.
    if (pipe_fds[0] >= 0) {
        close(pipe_fds[0]);
        close(pipe_fds[1]);
    }
    ProgramRun run;
    int status = 0;
    auto deadline = std::chrono::steady_clock::now() + 60s;
    // WNOHANG gives 0 while the program is still running, which lets the loop watch the deadline.
    // After a kill the second waitpid blocks until the process has been collected, and the status
    // becomes 128 + 9 = 137.
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(10ms);
    }
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    run.out = read_file(out_path);
    run.err = read_file(err_path);
    fs::remove_all(folder);
    return run;
}

// Lets a failed expectation print the status and both streams of the run.
std::ostream& operator<<(std::ostream& out, const ProgramRun& run) {
    return out << "status " << run.status << "\nstdout: " << run.out << "\nstderr: " << run.err;
}

// Every test gets an empty record store, its own directory and a running server. Runs go through
// run(), which keeps their output so that TearDown can search all of it for tokens.
class SigninOptions : public ::testing::Test {
protected:
    void SetUp() override {
        // Each test gets its own sign-in directory; the program inherits it.
        dir_ = fs::temp_directory_path() /
               ("signin-" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(dir_);
        ASSERT_EQ(setenv("CORVANE_SIGNIN_DIR", dir_.c_str(), 1), 0);
        // The record is kept outside dir_, so removing the directory does not clear one left by an
        // earlier run.
        ASSERT_FALSE(keyloft::delete_record(keyloft::signin_config_names()).is_error());
        auto server = HttpsServer::start();
        ASSERT_FALSE(server.is_error()) << server.error().text();
        server_ = server.release_value();
        server_->set_handler(
            [this](const corvane::test::HttpRequest& request) { return api_.handle(request); });
    }

    void TearDown() override {
        // The server stops first, because its handler uses this fixture and api_.
        server_.reset();
        for (const auto& run : runs_) {
            // No output of any run may contain a token, so a new test gets this check without
            // asking for it.
            EXPECT_TRUE(SigninTokens::leaked_in(run.out + run.err).empty()) << run;
        }
        (void)keyloft::delete_record(keyloft::signin_config_names());
        fs::remove_all(dir_);
    }

    ProgramRun run(const std::vector<std::string>& arguments,
                   const std::map<std::string, std::optional<std::string>>& environment = {},
                   Stdout stdout_kind = Stdout::File) {
        // No display of any kind: the options must not need one.
        auto env = environment;
        // emplace leaves an existing entry alone, so a test that passes its own DISPLAY keeps it.
        env.emplace("DISPLAY", std::nullopt);
        env.emplace("WAYLAND_DISPLAY", std::nullopt);
        runs_.push_back(run_program(arguments, env, stdout_kind));
        // Returned as a copy, since a later run may make the vector move its elements.
        return runs_.back();
    }

    // A failed ASSERT leaves only this helper; the calling test goes on.
    static void store_record() {
        auto record = keyloft::SharedRecord::create(SigninTokens::user, SigninTokens::stored_refresh);
        ASSERT_TRUE(record);
        ASSERT_FALSE(keyloft::write_record(keyloft::signin_config_names(), record->to_json()).is_error());
    }

    static bool record_stored() {
        auto record = keyloft::read_record(keyloft::signin_config_names());
        // A store that cannot be read counts as holding no record.
        return !record.is_error() && record.value().has_value();
    }

    // Reads 0 as long as no sign-out has been noted in the directory.
    int64_t marker() const { return keyloft::read_signed_out_at(dir_); }

    fs::path dir_;
    // Declared before server_, so it outlives the server that calls it.
    SigninApi api_;
    std::unique_ptr<HttpsServer> server_;
    std::vector<ProgramRun> runs_;
};

constexpr const char* kSignedIn = "shared sign-in: signed in\n";
constexpr const char* kSignedOut = "shared sign-in: signed out\n";

TEST_F(SigninOptions, StateQueryReportsTheStoredRecordAndWinsOverSignOut) {
    // Without a record the answer is still a success with status 0; only the text on standard
    // output tells the two states apart.
    auto empty = run({"--corvane-signin-state"});
    EXPECT_EQ(empty.status, 0) << empty;
    EXPECT_EQ(empty.out, kSignedOut) << empty;
    EXPECT_EQ(empty.err, "") << empty;

    store_record();
    // Anywhere in the list, given twice, or together with the sign-out; also
    // with the shared sign-in switched off.
    const std::vector<std::vector<std::string>> lists = {
        {"--corvane-signin-state"},
        {"https://app.corvane.test/app/analytics", "--corvane-signin-state", "x"},
        {"--corvane-signout", "--corvane-signin-state", "--corvane-signin-state"},
    };
    // The third list also asks for a sign-out. The record must still be there after the loop,
    // which shows that the query won and that nothing was removed.
    for (const auto& arguments : lists) {
        auto state = run(arguments);
        EXPECT_EQ(state.status, 0) << state;
        EXPECT_EQ(state.out, kSignedIn) << state;
        EXPECT_EQ(state.err, "") << state;
    }
    auto switched_off = run({"--corvane-signin-state"}, {{"CORVANE_SHARED_SIGNIN", "0"}});
    EXPECT_EQ(switched_off.out, kSignedIn) << switched_off;
    EXPECT_TRUE(record_stored());
    // The answer comes from the stored record alone: the platform is not asked, and the marker is
    // not moved.
    EXPECT_TRUE(api_.calls().empty());
    EXPECT_EQ(marker(), 0);

    // A stored text that breaks the record's rules reads as signed out.
    ASSERT_FALSE(
        keyloft::write_record(keyloft::signin_config_names(),
                              R"({"v":1,"user_id":"user 42","refresh_token":"short","updated_at":1})")
            .is_error());
    // The record is present but its content is refused, so the query reports signed out and does
    // not fail.
    auto broken = run({"--corvane-signin-state"});
    EXPECT_EQ(broken.status, 0) << broken;
    EXPECT_EQ(broken.out, kSignedOut) << broken;
}

TEST_F(SigninOptions, SignOutWithoutARecordSendsNothingAndAdvancesTheMarker) {
    auto signout = run({"--corvane-signout"});
    EXPECT_EQ(signout.status, 0) << signout;
    EXPECT_EQ(signout.out, "shared sign-in: signed out (no record)\n") << signout;
    EXPECT_EQ(signout.err, "") << signout;
    EXPECT_TRUE(api_.calls().empty());
    // The marker advances even though there was nothing to remove, so it records the sign-out
    // itself and not the removal of a record.
    EXPECT_GT(marker(), 0);
}

TEST_F(SigninOptions, SignOutWithARecordTellsThePlatformFirstThenRemovesIt) {
    store_record();
    // Atomic because the handler may run on a thread of the server while the test waits for the
    // program.
    std::atomic<bool> stored_at_logout{false};
    server_->set_handler([&](const corvane::test::HttpRequest& request) {
        // Looks into the store while the logout request is being answered. A record found at that
        // moment proves that the platform is told before the removal.
        if (request.path() == corvane::test::kApiLogout)
            stored_at_logout = record_stored();
        return api_.handle(request);
    });
    auto signout = run({"--corvane-signout"}, {{"CORVANE_SHARED_SIGNIN", "0"}});
    // The handler above refers to a local variable by reference, so it is replaced before that
    // variable goes out of scope.
    server_->set_handler([this](const corvane::test::HttpRequest& request) { return api_.handle(request); });
    EXPECT_EQ(signout.status, 0) << signout;
    EXPECT_EQ(signout.out, "shared sign-in: signed out (record removed)\n") << signout;
    auto logouts = api_.calls(corvane::test::kApiLogout);
    // ASSERT, because the first element is read below. The count after it covers all paths, so the
    // logout was the only request.
    ASSERT_EQ(logouts.size(), 1u);
    EXPECT_EQ(api_.calls().size(), 1u);
    // With exceptions off, a malformed body gives a discarded value, which fails the comparison
    // instead of ending the test with an exception.
    auto body = nlohmann::json::parse(logouts[0].body, nullptr, false);
    EXPECT_EQ(body, (nlohmann::json{{"everywhere", true}, {"refreshToken", SigninTokens::stored_refresh}}));
    EXPECT_TRUE(stored_at_logout);
    EXPECT_FALSE(record_stored());
    EXPECT_GT(marker(), 0);
}

TEST_F(SigninOptions, SignOutAgainstAFreshForeignLockFailsBusyWithStatusTwo) {
    store_record();
    // The test process holds the lock for the rest of the test, so the program cannot get it.
    auto lock = keyloft::acquire_lock(dir_);
    ASSERT_FALSE(lock.is_error()) << lock.error().message;
    auto start = std::chrono::steady_clock::now();
    auto signout = run({"--corvane-signout"});
    double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(signout.status, 2) << signout;
    EXPECT_EQ(signout.out, "") << signout;
    EXPECT_EQ(signout.err, "shared sign-in: sign-out failed (busy)\n") << signout;
    // The program must keep trying for about three seconds before it gives up; failing at once
    // would also print "busy", but too early.
    EXPECT_GE(waited, 2.9);
    // The record is kept and the platform has heard nothing, so the lock comes before both steps
    // and a busy sign-out changes nothing.
    EXPECT_TRUE(record_stored());
    EXPECT_TRUE(api_.calls().empty());
}

TEST_F(SigninOptions, ClosedStandardOutputChangesNeitherTheWorkNorTheStatus) {
    store_record();
    auto state = run({"--corvane-signin-state"}, {}, Stdout::ClosedPipe);
    // A program killed by SIGPIPE would show 128 + 13 = 141 here. Zero means that the lost output
    // line was tolerated.
    EXPECT_EQ(state.status, 0) << state;
    auto signout = run({"--corvane-signout"}, {}, Stdout::ClosedPipe);
    EXPECT_EQ(signout.status, 0) << signout;
    // The work is checked through the store and the server, as the closed pipe leaves no output to
    // compare.
    EXPECT_FALSE(record_stored());
    EXPECT_EQ(api_.calls(corvane::test::kApiLogout).size(), 1u);

    // The failure line goes to standard error, which may be the closed pipe too.
    auto lock = keyloft::acquire_lock(dir_);
    ASSERT_FALSE(lock.is_error());
    // The record is already gone at this point, so the lock is reported as busy even when there is
    // nothing to remove. Only the status can carry the result, because both streams are lost.
    auto busy = run({"--corvane-signout"}, {}, Stdout::BothClosedPipe);
    EXPECT_EQ(busy.status, 2) << busy;
}

}  // namespace
