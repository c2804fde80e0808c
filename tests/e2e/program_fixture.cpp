/*
 * Starts the program as a child process, with fake command-line tools placed first on its PATH,
 * and serves it pages from a local HTTPS server. The pages post their results to /__report; the
 * server's threads store them under a mutex, and the test polls for them by key. The program's
 * output goes to files in a temporary folder, while its environment, descendants and memory are
 * read from /proc and its windows from X11 properties. Destructors stop the processes and server
 * before the data they use goes. Failures travel up as ErrorOr values, passed on by TRY.
 */
#include "program_fixture.h"

#include <corvane/deployment.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// Last: Xlib defines macros (Status, Bool, None) that other headers may use.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

// POSIX leaves this declaration to the program that uses it.
extern char** environ;

namespace corvane::e2e {
namespace fs = std::filesystem;

namespace {

base::ErrorOr<fs::path> make_temporary_folder(std::string_view stem) {
    std::string pattern = (fs::temp_directory_path() / (std::string(stem) + ".XXXXXX")).string();
    // mkdtemp writes the chosen name over the six X's, so the pattern must be a writable string.
    // Removing the folder is up to the caller.
    if (mkdtemp(pattern.data()) == nullptr)
        return base::Error::from_errno(errno, "mkdtemp");
    return fs::path(pattern);
}

// A file that cannot be opened reads as an empty string. The callers lean on this for a tool that
// has not run yet and for a process that has just ended. Reading to the end of the stream also
// suits /proc files, whose reported size is zero.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

// Tests compare this with location.href as one string, so the path, the query and the order of its
// parameters all count.
std::string builtin_start_address() {
    return std::string(deployment::kPlatformOrigin) + "/app/analytics?standalone=1&sv=1.0.2.15";
}

// ---- FakeTools ----

base::ErrorOr<std::unique_ptr<FakeTools>> FakeTools::create() {
    fs::path folder = TRY(make_temporary_folder("corvane-fake-tools"));
    return std::unique_ptr<FakeTools>(new FakeTools(std::move(folder)));
}

FakeTools::~FakeTools() {
    // With an error_code, a failed removal is not thrown; an exception leaving a destructor would
    // end the whole test run.
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
}

// The body is pasted into the script as shell text, so the caller does the quoting. Adding a name
// again replaces the earlier tool.
base::ErrorOr<void> FakeTools::add(const std::string& name, const std::string& body) {
    fs::path path = folder_ / name;
    {
        // The inner block closes the file before anyone can run it: Linux refuses to execute a
        // file that is still open for writing.
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << "#!/bin/sh\n" << body << "\n";
        if (!out)
            return base::Error::from_string("cannot write " + path.string());
    }
    // The stream creates the file without execute permission, and a PATH search passes over such
    // files.
    if (chmod(path.c_str(), 0755) != 0)
        return base::Error::from_errno(errno, "chmod " + path.string());
    return {};
}

std::vector<std::string> FakeTools::log_lines(const std::string& name) const {
    std::vector<std::string> lines;
    std::istringstream in(read_file(log_path(name)));
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// ---- PlatformStub ----

base::ErrorOr<std::unique_ptr<PlatformStub>> PlatformStub::start() {
    std::unique_ptr<PlatformStub> stub(new PlatformStub());
    stub->server_ = TRY(test::HttpsServer::start());
    // The handler keeps a bare pointer. It stays valid when the unique_ptr is handed to the
    // caller, since the object itself does not move, and the destructor ends the server first.
    stub->server_->set_handler(
        [raw = stub.get()](const test::HttpRequest& request) { return raw->handle(request); });
    return stub;
}

PlatformStub::~PlatformStub() {
    // The server's threads call handle(): they end before the pages and
    // reports they read go.
    server_.reset();
}

// The head script runs after __cvReport is defined but before the body is parsed, so code that
// needs document.body must wait for DOMContentLoaded. The text goes in unescaped: a closing script
// tag inside it would end the script early.
std::string PlatformStub::page(std::string_view head_script, std::string_view body_html) {
    std::string html = "<!doctype html><html><head><meta charset=\"utf-8\"><title>platform stand-in</title>"
                       "<script>function __cvReport(values){return fetch('/__report',{method:'POST',"
                       "body:JSON.stringify(values)});}</script><script>";
    html += head_script;
    html += "</script></head><body>";
    html += body_html;
    html += "</body></html>";
    return html;
}

// Lets a test feed JavaScript to a page that is already open. Once the page calls runJobs('main'),
// it asks for /__job/main/0 every 50 ms until a test has served a body there, runs it, reports the
// outcome as "main#0" and moves on to /__job/main/1. Any status but 200, or a failed fetch, counts
// as "not yet".
std::string_view PlatformStub::page_driver_script() {
    // The indirect eval runs a job in global scope, so it sees invoke and until but not the loop's
    // variables. The newline before the closing brace keeps a trailing line comment in the job
    // from swallowing it. An undefined result becomes null because JSON.stringify would drop the
    // member.
    return R"js(
  window.invoke = (command, args) => window.__SHELL_API__.core.invoke(command, args);
  window.until = async (condition, ms = 10000) => {
    const end = Date.now() + ms;
    for (;;) {
      const value = await condition();
      if (value) return value;
      if (Date.now() > end) throw 'timed out waiting in the page';
      await new Promise((resolve) => setTimeout(resolve, 50));
    }
  };
  const runJobs = async (key) => {
    for (let n = 0;; ) {
      let body;
      try {
        const reply = await fetch('/__job/' + key + '/' + n, {cache: 'no-store'});
        if (reply.status === 200) body = await reply.text();
      } catch (e) {}
      if (body === undefined) {
        await new Promise((resolve) => setTimeout(resolve, 50));
        continue;
      }
      let outcome;
      try {
        const value = await (0, eval)('(async () => {' + body + '\n})()');
        outcome = {ok: true, value: value === undefined ? null : value};
      } catch (error) {
        outcome = {ok: false, error: typeof error === 'string' ? error : 'thrown: ' + String(error)};
      }
      await __cvReport({[key + '#' + n]: outcome});
      n++;
    }
  };
)js";
}

// Missing globals are reported as null, since JSON.stringify leaves out undefined members. The
// window_labels key comes in a later report, and only where __SHELL_API__ exists; a failed call
// gives a string starting with "error: " in place of the labels.
std::string_view PlatformStub::standard_report_script() {
    return R"js(
__cvReport({
  panel_url: window.__CV_PANEL_URL === undefined ? null : window.__CV_PANEL_URL,
  boot_lang: window.__CV_BOOT_LANG === undefined ? null : window.__CV_BOOT_LANG,
  shell_api: typeof window.__SHELL_API__,
  href: location.href
});
if (window.__SHELL_API__) {
  window.__SHELL_API__.core.invoke('plugin:window|get_all_windows', {}).then(
    (labels) => __cvReport({window_labels: labels}),
    (error) => __cvReport({window_labels: 'error: ' + String(error)}));
}
)js";
}

void PlatformStub::set_api_handler(ApiHandler handler) {
    std::lock_guard lock(mutex_);
    api_ = std::move(handler);
}

// The key is the path without its query: "/app/analytics" also answers
// "/app/analytics?standalone=1". Serving a path again replaces its page, even while the program
// runs.
void PlatformStub::serve(std::string path, std::string html) {
    std::lock_guard lock(mutex_);
    pages_[std::move(path)] = std::move(html);
}

test::HttpResponse PlatformStub::handle(const test::HttpRequest& request) {
    if (request.method == "POST" && request.path() == "/__report") {
        // With exceptions off, malformed JSON parses to a discarded value, which is not an object
        // either, so it gets the same 400 as an array or a number.
        auto values = nlohmann::json::parse(request.body, nullptr, /*allow_exceptions=*/false);
        if (!values.is_object())
            return test::HttpResponse{400, {}, "a report is a JSON object"};
        // One lock covers the whole report, so its keys appear together. A key reported again
        // overwrites its earlier value.
        std::lock_guard lock(mutex_);
        for (auto& [key, value] : values.items())
            reports_[key] = value;
        return test::HttpResponse{204, {}, ""};
    }
    if (request.method == "POST" && request.path().starts_with("/api/")) {
        // The handler is copied under the lock but called outside it, so it may itself call
        // serve() or report(), which take the same mutex. With no handler set, the request falls
        // through to the page lookup.
        ApiHandler api;
        {
            std::lock_guard lock(mutex_);
            api = api_;
        }
        if (api)
            return api(request);
    }
    std::lock_guard lock(mutex_);
    if (auto page = pages_.find(request.path()); page != pages_.end())
        return test::HttpResponse::html(page->second);
    return test::HttpResponse{404, {{"Content-Type", "text/plain"}}, "not found"};
}

// Hands out a copy, because a new report may overwrite the entry as soon as the lock is released.
std::optional<nlohmann::json> PlatformStub::report(const std::string& key) const {
    std::lock_guard lock(mutex_);
    if (auto it = reports_.find(key); it != reports_.end())
        return it->second;
    return std::nullopt;
}

base::ErrorOr<nlohmann::json> PlatformStub::wait_for_report(const std::string& key,
                                                            std::chrono::milliseconds limit) const {
    std::optional<nlohmann::json> value;
    if (!poll_until([&] { return (value = report(key)).has_value(); }, limit))
        return base::Error::from_string("no page reported `" + key + "`");
    return *value;
}

// A wait returns at once if its key is already there, so clear first when waiting for a page to
// report the same key again.
void PlatformStub::clear_reports() {
    std::lock_guard lock(mutex_);
    reports_.clear();
}

// Targets keep their query, and GETs answered with 404 are listed too, including a page's polls
// for its next job.
std::vector<std::string> PlatformStub::page_targets() const {
    std::vector<std::string> targets;
    for (const auto& request : server_->requests())
        if (request.method == "GET")
            targets.push_back(request.target);
    return targets;
}

// ---- Program ----

fs::path Program::default_executable() {
    return CORVANE_E2E_PROGRAM;
}

base::ErrorOr<std::unique_ptr<Program>> Program::start(ProgramOptions options) {
    if (options.executable.empty())
        options.executable = default_executable();

    // Built as a map so that a name occurs once: an override replaces the inherited value instead
    // of standing beside it. The split is at the first '=', so "A=b=c" gives A the value "b=c".
    std::map<std::string, std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        std::string_view text(*entry);
        auto equals = text.find('=');
        if (equals != std::string_view::npos)
            environment[std::string(text.substr(0, equals))] = std::string(text.substr(equals + 1));
    }
    for (const auto& [name, value] : options.environment) {
        if (value)
            environment[name] = *value;
        else
            environment.erase(name);
    }
    // Done after the overrides, so a PATH set there is kept behind the new folders: "/tmp/t"
    // before "/usr/bin" gives "/tmp/t:/usr/bin". The fixed default serves when PATH is unset.
    if (!options.path_prepend.empty()) {
        std::string path;
        for (const auto& folder : options.path_prepend)
            path += folder.string() + ":";
        path += environment.contains("PATH") ? environment["PATH"] : std::string("/usr/bin:/bin");
        environment["PATH"] = path;
    }

    std::vector<std::string> argument_texts{options.executable.string()};
    argument_texts.insert(argument_texts.end(), options.arguments.begin(), options.arguments.end());
    std::vector<std::string> environment_texts;
    for (const auto& [name, value] : environment)
        environment_texts.push_back(name + "=" + value);
    // These arrays point into the strings above, so both string vectors must be complete by now;
    // growing one later could move its strings and leave the pointers dangling. posix_spawn finds
    // the end of each array by its null pointer.
    std::vector<char*> argv, envp;
    for (auto& text : argument_texts)
        argv.push_back(text.data());
    argv.push_back(nullptr);
    for (auto& text : environment_texts)
        envp.push_back(text.data());
    envp.push_back(nullptr);

    std::unique_ptr<Program> program(new Program());
    // From here on the Program object owns the folder, so a later early return removes it through
    // the destructor.
    program->folder_ = TRY(make_temporary_folder("corvane-e2e-program"));
    const std::string out_path = (program->folder_ / "stdout").string();
    const std::string err_path = (program->folder_ / "stderr").string();

    // The program leads a process group of its own, so that stop() reaches
    // its web processes too; it inherits no descriptor of the test (the
    // server's sockets) beyond the three standard ones.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    // Group 0 means a new group whose id is the child's own pid, which is why stop() can signal
    // -pid_. It is set before the program begins to run.
    posix_spawnattr_setpgroup(&attributes, 0);
    // The error number is the return value, not errno. The executable is taken as a path with no
    // PATH search, so the prepended folders cannot change which program starts.
    int rc = posix_spawn(&program->pid_, argv[0], &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (rc != 0)
        return base::Error::from_errno(rc, "posix_spawn " + options.executable.string());
    return program;
}

// The processes must end first, or they could still be writing into the folder while it is
// removed.
Program::~Program() {
    stop();
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
}

// Also collects the exit status. The kernel gives that out only once, so it is stored, and later
// calls answer from the stored value without calling waitpid again.
bool Program::running() {
    if (exit_status_ || pid_ <= 0)
        return false;
    int status = 0;
    pid_t done = waitpid(pid_, &status, WNOHANG);
    if (done == 0)
        return true;
    // A death by signal is coded as shells do it: SIGKILL, number 9, gives 137.
    if (done == pid_)
        exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    else
        exit_status_ = -1;  // not our child any more: nothing to wait for
    return false;
}

// running() stores the status before it returns false for a started program, so the value is there
// to read. Running out of time leaves the program untouched.
base::ErrorOr<int> Program::wait_for_exit(std::chrono::milliseconds limit) {
    if (!poll_until([&] { return !running(); }, limit))
        return base::Error::from_string("the program is still running");
    return *exit_status_;
}

void Program::stop() {
    // With a pid of 0 the kill calls below would hit the test's own process group. The flag keeps
    // a second call from signalling a group id that the system may have given to others since.
    if (pid_ <= 0 || group_killed_)
        return;
    // The whole group gets SIGTERM and five seconds to end, then SIGKILL. The wait afterwards
    // collects the killed program so that it does not stay a zombie.
    if (running()) {
        kill(-pid_, SIGTERM);
        if (!poll_until([&] { return !running(); }, 5s))
            kill(-pid_, SIGKILL);
        (void)wait_for_exit(10s);
    }
    // Web processes left behind by a program that ended on its own.
    kill(-pid_, SIGKILL);
    group_killed_ = true;
}

std::string Program::standard_output() const {
    return read_file(folder_ / "stdout");
}

std::string Program::standard_error() const {
    return read_file(folder_ / "stderr");
}

// A timeout alone does not say why the page stayed silent, so the program's error output is added
// to the message.
base::ErrorOr<nlohmann::json> wait_for_report(const PlatformStub& platform, const Program& program,
                                              const std::string& key) {
    auto value = platform.wait_for_report(key);
    if (value.is_error())
        return base::Error::from_string(value.error().text() + "\nprogram stderr:\n" +
                                        program.standard_error());
    return value.release_value();
}

base::ErrorOr<std::map<std::string, std::string>> Program::environment() const {
    return environment_of(pid_);
}

// Linux shows here the environment the process was started with; changes it makes later with
// setenv are not seen. Entries end in a zero byte, since values may contain newlines.
base::ErrorOr<std::map<std::string, std::string>> environment_of(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
    if (!in)
        return base::Error::from_string("no process " + std::to_string(pid));
    std::map<std::string, std::string> environment;
    for (std::string entry; std::getline(in, entry, '\0');) {
        auto equals = entry.find('=');
        if (equals != std::string::npos)
            environment[entry.substr(0, equals)] = entry.substr(equals + 1);
    }
    return environment;
}

namespace {

// The parent pid from /proc/PID/stat; the command name in parentheses may
// itself hold spaces and parentheses, so read after the last ')'.
std::optional<pid_t> parent_of(pid_t pid) {
    std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    auto close = stat.rfind(')');
    if (close == std::string::npos)
        return std::nullopt;
    // For "42 (a) b) S 7 ..." the rest is " S 7 ...", which gives state S and parent 7.
    std::istringstream rest(stat.substr(close + 1));
    std::string state;
    pid_t parent = 0;
    if (!(rest >> state >> parent))
        return std::nullopt;
    return parent;
}

// The line reads like "VmRSS:   1234 kB": skipping the six characters of the label leaves the
// number, and 1234 times 1024 gives 1263616 bytes. A process that has ended counts as 0.
std::uint64_t rss_bytes_of(pid_t pid) {
    std::istringstream status(read_file("/proc/" + std::to_string(pid) + "/status"));
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmRSS:"))
            return std::strtoull(line.c_str() + 6, nullptr, 10) * 1024;
    }
    return 0;
}

}  // namespace

// Collects the children of each process in one pass over /proc, then walks down from the program.
// If 10 has children 11 and 12, and 11 has 13, the result is 10, 11, 12, 13. A descendant whose
// parent has ended is adopted by another process and drops out, though it may still be in the
// group that stop() kills.
std::vector<pid_t> Program::process_tree() const {
    std::map<pid_t, std::vector<pid_t>> children;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        pid_t pid = static_cast<pid_t>(std::stol(name));
        if (auto parent = parent_of(pid))
            children[*parent].push_back(pid);
    }
    std::vector<pid_t> tree{pid_};
    // The list grows while it is walked, so it is indexed; push_back may move the elements and
    // invalidate iterators.
    for (std::size_t i = 0; i < tree.size(); ++i)
        for (pid_t child : children[tree[i]])
            tree.push_back(child);
    return tree;
}

// Linux cuts this name to 15 characters, so a longer prefix does not match.
std::vector<pid_t> Program::processes_named(std::string_view prefix) const {
    std::vector<pid_t> named;
    for (pid_t pid : process_tree())
        if (read_file("/proc/" + std::to_string(pid) + "/comm").starts_with(prefix))
            named.push_back(pid);
    return named;
}

// Memory shared between processes is counted once for each of them, so the sum can exceed what the
// tree really occupies.
std::uint64_t Program::tree_rss_bytes() const {
    std::uint64_t total = 0;
    for (pid_t pid : process_tree())
        total += rss_bytes_of(pid);
    return total;
}

// ---- X11 ----

bool X11Window::has_state(std::string_view state) const {
    for (const auto& name : states)
        if (name == state)
            return true;
    return false;
}

namespace {

// Windows come and go while they are read; a vanished window only means it
// is not listed.
int ignore_x_errors(Display*, XErrorEvent*) {
    return 0;
}

struct DisplayCloser {
    void operator()(Display* display) const { XCloseDisplay(display); }
};

base::ErrorOr<std::unique_ptr<Display, DisplayCloser>> open_display() {
    // Xlib's default handler ends the process on an error, such as reading a window that has just
    // closed. The handler set here applies to the whole test process, not to one connection.
    XSetErrorHandler(ignore_x_errors);
    // A null name means the DISPLAY of the test process, not one set in the program's options.
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr)
        return base::Error::from_string("cannot open the X display");
    return std::unique_ptr<Display, DisplayCloser>(display);
}

// A whole property of 32-bit items (as longs, per Xlib) or of bytes.
std::optional<std::vector<unsigned char>> property_bytes(Display* display, Window window, const char* name,
                                                         Atom type, int* format_out,
                                                         unsigned long* count_out) {
    Atom property = XInternAtom(display, name, False);
    Atom actual_type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    // The length is in units of four bytes, so at most 65536 * 4 = 262144 bytes are read. A
    // missing property still returns Success, with type None; one of another type than asked for
    // comes back with no items.
    if (XGetWindowProperty(display, window, property, 0, 1 << 16, False, type, &actual_type, &format, &count,
                           &after, &data) != Success ||
        actual_type == None) {
        if (data)
            XFree(data);
        return std::nullopt;
    }
    // Xlib hands over 32-bit items as C longs, eight bytes each on 64-bit Linux: three window ids
    // take 24 bytes here, not 12.
    std::size_t item = format == 32 ? sizeof(long) : static_cast<std::size_t>(format / 8);
    std::vector<unsigned char> bytes(data, data + count * item);
    XFree(data);
    *format_out = format;
    *count_out = count;
    return bytes;
}

// A missing property, a vanished window and a wrong format all give an empty list, so callers need
// only one check.
std::vector<unsigned long> long_items(Display* display, Window window, const char* name, Atom type) {
    int format = 0;
    unsigned long count = 0;
    auto bytes = property_bytes(display, window, name, type, &format, &count);
    std::vector<unsigned long> items;
    if (!bytes || format != 32)
        return items;
    const auto* longs = reinterpret_cast<const unsigned long*>(bytes->data());
    items.assign(longs, longs + count);
    return items;
}

std::string text_property(Display* display, Window window, const char* name, Atom type) {
    int format = 0;
    unsigned long count = 0;
    auto bytes = property_bytes(display, window, name, type, &format, &count);
    if (!bytes || format != 8)
        return {};
    return std::string(bytes->begin(), bytes->end());
}

}  // namespace

// The window manager keeps this list on the root window. Without one the result is empty, not an
// error.
base::ErrorOr<std::vector<X11Window>> client_windows() {
    auto display_owner = TRY(open_display());
    Display* display = display_owner.get();
    Window root = DefaultRootWindow(display);
    Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    std::vector<X11Window> windows;
    for (unsigned long id : long_items(display, root, "_NET_CLIENT_LIST", XA_WINDOW)) {
        X11Window window;
        window.id = id;
        auto pids = long_items(display, id, "_NET_WM_PID", XA_CARDINAL);
        // A window that names no process gets pid 0, which matches no real program in
        // windows_of().
        window.pid = pids.empty() ? 0 : static_cast<pid_t>(pids[0]);
        window.title = text_property(display, id, "_NET_WM_NAME", utf8);
        // The older WM_NAME may come in one of several text encodings, hence any type is accepted.
        if (window.title.empty())
            window.title = text_property(display, id, "WM_NAME", AnyPropertyType);
        for (unsigned long atom : long_items(display, id, "_NET_WM_STATE", XA_ATOM)) {
            if (char* name = XGetAtomName(display, atom)) {
                window.states.emplace_back(name);
                XFree(name);
            }
        }
        XWindowAttributes attributes;
        // Viewable means that the window and all its ancestors are mapped, so a window inside a
        // hidden frame counts as unmapped. The attributes are filled in only if the call succeeds,
        // so that is tested first.
        window.mapped =
            XGetWindowAttributes(display, id, &attributes) != 0 && attributes.map_state == IsViewable;
        windows.push_back(std::move(window));
    }
    return windows;
}

// A display that cannot be opened looks the same as a program without windows.
std::vector<X11Window> windows_of(pid_t pid) {
    std::vector<X11Window> mine;
    auto all = client_windows();
    if (all.is_error())
        return mine;
    for (auto& window : all.value())
        if (window.pid == pid)
            mine.push_back(std::move(window));
    return mine;
}

// Success means the request was sent, not that the window closed: the window manager passes it on
// and the program may take its time or decline. Wait for the window or the process to go.
base::ErrorOr<void> request_close(unsigned long window_id) {
    auto display_owner = TRY(open_display());
    Display* display = display_owner.get();
    Window root = DefaultRootWindow(display);
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window_id;
    event.xclient.message_type = XInternAtom(display, "_NET_CLOSE_WINDOW", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = CurrentTime;
    event.xclient.data.l[1] = 2;  // source: a pager or a tool acting for the user
    // The event goes to the root window with these two masks because that is where a window
    // manager listens for such requests.
    if (XSendEvent(display, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &event) == 0)
        return base::Error::from_string("cannot send _NET_CLOSE_WINDOW");
    XFlush(display);
    return {};
}

}  // namespace corvane::e2e
