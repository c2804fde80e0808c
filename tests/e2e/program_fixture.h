// End-to-end fixture: the real program of the test build as a child process,
// the platform stood in for by an in-test HTTPS server whose pages report
// what they see, and the real X window as the window manager shows it.
// Everything runs inside tests/harness/sandbox --network --display.
//
// Trust: none needed. The program under test and its pages are what is being
// checked, so every report is data to compare, never code to run.
#pragma once

#include <base/error_or.h>

#include <https_server.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <thread>
#include <vector>

namespace corvane::e2e {

using namespace std::chrono_literals;

inline constexpr std::chrono::milliseconds kDefaultWait = 30s;

// Polls `condition` every `interval` until it holds or `limit` has passed;
// returns whether it held.
template <typename Condition>
bool poll_until(Condition&& condition, std::chrono::milliseconds limit = kDefaultWait,
                std::chrono::milliseconds interval = 20ms) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (condition())
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(interval);
    }
}

// The built-in start address of the test build.
std::string builtin_start_address();

// A folder of stand-in tools ("reg", "spd-say", ...) to put in front of PATH.
// Removed with the object.
class FakeTools {
public:
    static base::ErrorOr<std::unique_ptr<FakeTools>> create();
    ~FakeTools();

    // Writes an executable /bin/sh script named `name` with `body` after the
    // "#!/bin/sh" line. The script may append its arguments to log_path(name).
    base::ErrorOr<void> add(const std::string& name, const std::string& body);
    // A file in the folder that a script may write, e.g. its arguments.
    std::filesystem::path log_path(const std::string& name) const { return folder_ / (name + ".log"); }
    // The lines of log_path(name); empty when the tool never wrote it.
    std::vector<std::string> log_lines(const std::string& name) const;
    const std::filesystem::path& folder() const { return folder_; }

private:
    explicit FakeTools(std::filesystem::path folder) : folder_(std::move(folder)) {}
    std::filesystem::path folder_;
};

// The platform stand-in: an HTTPS server on 127.0.0.1:443 for every test host.
// Pages are served by path (the query is ignored). A page reports with
//   __cvReport({key: value, ...})
// (defined by page() in front of the page's own scripts), a fetch POST to
// "/__report" whose keys are kept, a later value replacing an earlier one.
class PlatformStub {
public:
    static base::ErrorOr<std::unique_ptr<PlatformStub>> start();
    ~PlatformStub();
    PlatformStub(const PlatformStub&) = delete;
    PlatformStub& operator=(const PlatformStub&) = delete;

    // A complete HTML page: the report helper, then `head_script` inline in
    // the head, then `body_html`.
    static std::string page(std::string_view head_script, std::string_view body_html = {});
    // A head script that reports what the shell put into the page:
    // panel_url, boot_lang (null when unset), shell_api (its typeof), href,
    // and window_labels (the framework's window list, or the error text).
    static std::string_view standard_report_script();
    // Statements for a page's own function that let a test drive the page:
    // window.invoke(command, args) and window.until(condition, ms), and
    // runJobs(key), which runs the scripts served under "/__job/KEY/N" in order
    // (each the body of an async function) and reports each outcome under
    // "KEY#N" as {ok, value} or {ok: false, error}.
    static std::string_view page_driver_script();

    void serve(std::string path, std::string html);

    // Answers the POST requests under "/api/" (the sign-in API); without one
    // they get 404.
    using ApiHandler = std::function<test::HttpResponse(const test::HttpRequest&)>;
    void set_api_handler(ApiHandler handler);

    std::optional<nlohmann::json> report(const std::string& key) const;
    // The value of `key` once a page has reported it.
    base::ErrorOr<nlohmann::json> wait_for_report(const std::string& key,
                                                  std::chrono::milliseconds limit = kDefaultWait) const;
    void clear_reports();

    // Every request so far, reports included.
    std::vector<test::HttpRequest> requests() const { return server_->requests(); }
    // The targets (path and query) of the GET requests so far.
    std::vector<std::string> page_targets() const;

private:
    PlatformStub() = default;
    test::HttpResponse handle(const test::HttpRequest& request);

    std::unique_ptr<test::HttpsServer> server_;
    mutable std::mutex mutex_;
    std::map<std::string, std::string> pages_;
    std::map<std::string, nlohmann::json> reports_;
    ApiHandler api_;
};

struct ProgramOptions {
    std::filesystem::path executable;    // default: the corvane-analytics of this build
    std::vector<std::string> arguments;  // after argv[0]
    // Changes to the test's own environment: a value sets, nullopt removes.
    std::map<std::string, std::optional<std::string>> environment;
    // Folders put in front of PATH, in this order.
    std::vector<std::filesystem::path> path_prepend;
};

// One run of the program. Its standard output and error go to files; the
// whole process group (the program and its web processes) is killed when
// the object goes, unless it has exited by then.
class Program {
public:
    static base::ErrorOr<std::unique_ptr<Program>> start(ProgramOptions options);
    ~Program();
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    static std::filesystem::path default_executable();

    pid_t pid() const { return pid_; }
    // Whether the process is still running (it is reaped once it has ended).
    bool running();
    // The exit status once the program has ended within `limit`; a program
    // killed by a signal gives 128 + the signal.
    base::ErrorOr<int> wait_for_exit(std::chrono::milliseconds limit = kDefaultWait);
    // SIGTERM to the group, then SIGKILL if it is still there after a while.
    void stop();

    std::string standard_output() const;
    std::string standard_error() const;
    // The environment the program was started with, from /proc. What it
    // sets itself later shows only in the processes it starts (see below).
    base::ErrorOr<std::map<std::string, std::string>> environment() const;
    // The program and every process below it.
    std::vector<pid_t> process_tree() const;
    // Those of process_tree() whose command name (/proc/PID/comm) begins
    // with `prefix`, e.g. "WebKitWebProces" for the web processes.
    std::vector<pid_t> processes_named(std::string_view prefix) const;
    // Sum of the resident set sizes of process_tree(), in bytes.
    std::uint64_t tree_rss_bytes() const;

private:
    Program() = default;
    pid_t pid_ = -1;
    std::optional<int> exit_status_;
    bool group_killed_ = false;
    std::filesystem::path folder_;
};

// The value of `key` once a page of `program` has reported it; when none does,
// the error also carries what the program wrote to standard error.
base::ErrorOr<nlohmann::json> wait_for_report(const PlatformStub& platform, const Program& program,
                                              const std::string& key);

// The environment a process was started with, from /proc/PID/environ.
base::ErrorOr<std::map<std::string, std::string>> environment_of(pid_t pid);

// A top-level window as the window manager lists it (_NET_CLIENT_LIST).
struct X11Window {
    unsigned long id = 0;
    pid_t pid = 0;                    // _NET_WM_PID, 0 when unset
    std::string title;                // _NET_WM_NAME, else WM_NAME
    std::vector<std::string> states;  // _NET_WM_STATE atom names
    bool mapped = false;

    bool has_state(std::string_view state) const;
    bool maximized() const {
        return has_state("_NET_WM_STATE_MAXIMIZED_VERT") && has_state("_NET_WM_STATE_MAXIMIZED_HORZ");
    }
};

// The managed windows on $DISPLAY; an error when the display cannot be opened.
base::ErrorOr<std::vector<X11Window>> client_windows();
// Those whose _NET_WM_PID is `pid`.
std::vector<X11Window> windows_of(pid_t pid);
// Asks the window manager to close the window, as its close button does.
base::ErrorOr<void> request_close(unsigned long window_id);

}  // namespace corvane::e2e
