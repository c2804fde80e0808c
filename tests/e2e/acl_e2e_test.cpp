// Which pages may call which commands, through the real program: the main
// window, windows of chosen labels opened with corvane_open_window, child
// frames and top-level pages of other origins. Each page calls a batch of
// commands and reports every answer; the test compares them with what the
// command access table admits.
#include "program_fixture.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <set>

namespace corvane::e2e {
namespace {

using nlohmann::json;

constexpr std::string_view kProductName = "Corvane-analytics";

// window.__callAll([[cmd, args], ...]) resolves with {cmd: {ok, value} or
// {ok: false, error}}; a call without an answer within 10 s is reported so.
constexpr std::string_view kCallAllScript = R"js(
window.__callAll = async function (calls) {
  const out = {};
  for (const [cmd, args] of calls) {
    const api = window.__SHELL_API__;
    if (!api || !api.core || typeof api.core.invoke !== 'function') {
      out[cmd] = {ok: false, error: 'no page API'};
      continue;
    }
    const timeout = new Promise((resolve) => setTimeout(() => resolve({ok: false, error: 'no answer'}), 10000));
    const call = api.core.invoke(cmd, args).then(
      (value) => ({ok: true, value: value === undefined ? null : value}),
      (error) => ({ok: false, error: error}));
    out[cmd] = await Promise.race([call, timeout]);
  }
  return out;
};
)js";

// The commands every probe page calls; the table rows they stand for are an
// application command, framework queries, a declared command that nothing
// serves and a tray row whose command set is not registered.
constexpr std::string_view kProbeCallsScript = R"js(
window.__PROBE_CALLS = [
  ['corvane_app_ready', {}],
  ['tts_available', {}],
  ['plugin:app|name', {}],
  ['plugin:window|title', {}],
  ['kestrin_devtools', {}],
  ['plugin:tray|new', {}]
];
)js";

const std::vector<std::string> kProbeCommands = {"corvane_app_ready", "tts_available",
                                                 "plugin:app|name",   "plugin:window|title",
                                                 "kestrin_devtools",  "plugin:tray|new"};

// A page that calls the probe batch and reports it under `key_expression`.
std::string probe_page(std::string_view key_expression) {
    std::string script = std::string(kCallAllScript) + std::string(kProbeCallsScript);
    script += "window.__callAll(window.__PROBE_CALLS).then((results) => __cvReport({[" +
              std::string(key_expression) + "]: results}));\n";
    return PlatformStub::page(script);
}

std::string refusal(const std::string& command) {
    return "Command " + command + " not allowed by ACL";
}

// Every call in `results` was refused by the table, with the exact text.
void expect_all_refused(const json& results, const std::string& who) {
    SCOPED_TRACE(who);
    for (const auto& command : kProbeCommands) {
        ASSERT_TRUE(results.contains(command)) << results.dump();
        EXPECT_EQ(results[command], (json{{"ok", false}, {"error", refusal(command)}})) << command;
    }
}

// The table let every call through: each got the answer of the command
// itself. `title` is the calling window's title.
void expect_admitted(const json& results, const std::string& who, const std::string& title,
                     const json& app_ready) {
    SCOPED_TRACE(who);
    for (const auto& command : kProbeCommands)
        ASSERT_TRUE(results.contains(command)) << command << " in " << results.dump();
    EXPECT_EQ(results["corvane_app_ready"], app_ready);
    EXPECT_EQ(results["tts_available"]["ok"], true) << results["tts_available"];
    EXPECT_TRUE(results["tts_available"]["value"].is_boolean()) << results["tts_available"];
    EXPECT_EQ(results["plugin:app|name"], (json{{"ok", true}, {"value", kProductName}}));
    EXPECT_EQ(results["plugin:window|title"], (json{{"ok", true}, {"value", title}}));
    EXPECT_EQ(results["kestrin_devtools"],
              (json{{"ok", false}, {"error", "Command kestrin_devtools not found"}}));
    EXPECT_EQ(results["plugin:tray|new"],
              (json{{"ok", false}, {"error", "Command plugin:tray|new not found"}}));
}

const json kOwnPageReady = {{"ok", true}, {"value", nullptr}};
const json kNotOwnPageReady = {{"ok", false}, {"error", "ready: not the application's own page"}};

// Plain HTTP on port 80 for the one case that needs it: an http page on the
// platform host. Serves `page` for every GET and keeps the JSON object of
// each POST /__report, one request per connection.
class PlainHttpServer {
public:
    static base::ErrorOr<std::unique_ptr<PlainHttpServer>> start(std::string page) {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return base::Error::from_errno(errno, "socket");
        int one = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(80);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 16) != 0) {
            int error = errno;
            close(fd);
            return base::Error::from_errno(error, "bind 127.0.0.1:80");
        }
        std::unique_ptr<PlainHttpServer> server(new PlainHttpServer(fd, std::move(page)));
        server->thread_ = std::thread([s = server.get()] { s->run(); });
        return server;
    }

    ~PlainHttpServer() {
        stopping_ = true;
        if (thread_.joinable())
            thread_.join();
        close(listen_fd_);
    }

    std::optional<json> report(const std::string& key) const {
        std::lock_guard lock(mutex_);
        if (auto it = reports_.find(key); it != reports_.end())
            return it->second;
        return std::nullopt;
    }

private:
    PlainHttpServer(int fd, std::string page) : listen_fd_(fd), page_(std::move(page)) {}

    void run() {
        while (!stopping_) {
            pollfd p{listen_fd_, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0)
                continue;
            int client = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client >= 0) {
                serve(client);
                close(client);
            }
        }
    }

    void serve(int client) {
        timeval limit{5, 0};
        setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        std::string buffer;
        char chunk[4096];
        std::size_t head_end;
        while ((head_end = buffer.find("\r\n\r\n")) == std::string::npos) {
            ssize_t n = recv(client, chunk, sizeof chunk, 0);
            if (n <= 0)
                return;
            buffer.append(chunk, static_cast<std::size_t>(n));
        }
        std::string head = buffer.substr(0, head_end);
        std::string lower = head;
        for (auto& c : lower)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        std::size_t length = 0;
        if (auto at = lower.find("\r\ncontent-length:"); at != std::string::npos)
            length = std::strtoull(lower.c_str() + at + 17, nullptr, 10);
        while (buffer.size() - head_end - 4 < length) {
            ssize_t n = recv(client, chunk, sizeof chunk, 0);
            if (n <= 0)
                return;
            buffer.append(chunk, static_cast<std::size_t>(n));
        }
        std::string body = buffer.substr(head_end + 4, length);
        std::string status = "200 OK", type = "text/html; charset=utf-8", content = page_;
        if (head.starts_with("POST /__report ")) {
            auto values = json::parse(body, nullptr, false);
            if (values.is_object()) {
                std::lock_guard lock(mutex_);
                for (auto& [key, value] : values.items())
                    reports_[key] = value;
            }
            status = "204 No Content";
            content.clear();
        } else if (!head.starts_with("GET ")) {
            status = "405 Method Not Allowed";
            content.clear();
        }
        std::string reply = "HTTP/1.1 " + status + "\r\nContent-Type: " + type +
                            "\r\nCache-Control: no-store\r\nConnection: close\r\nContent-Length: " +
                            std::to_string(content.size()) + "\r\n\r\n" + content;
        (void)send(client, reply.data(), reply.size(), MSG_NOSIGNAL);
    }

    int listen_fd_;
    std::string page_;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
    mutable std::mutex mutex_;
    std::map<std::string, json> reports_;
};

class AclEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        auto stub = PlatformStub::start();
        ASSERT_FALSE(stub.is_error()) << stub.error().text();
        platform_ = stub.release_value();
    }

    // The program on the built-in start address, without the shared sign-in
    // (its start-up calls are not what these tests look at).
    void launch() {
        ProgramOptions options;
        options.environment = {
            {"CORVANE_SHARED_SIGNIN", "0"}, {"LANG", "en_US.UTF-8"}, {"LC_ALL", std::nullopt}};
        auto program = Program::start(std::move(options));
        ASSERT_FALSE(program.is_error()) << program.error().text();
        program_ = program.release_value();
    }

    json wait_for(const std::string& key) {
        auto value = wait_for_report(*platform_, *program_, key);
        if (value.is_error()) {
            ADD_FAILURE() << value.error().text();
            return json();
        }
        return value.release_value();
    }

    std::unique_ptr<PlatformStub> platform_;
    std::unique_ptr<Program> program_;
};

// The platform page in "main" reaches every kind of row; a framework command
// outside the table is refused. Child frames are checked by their own
// origin: sub-domains of the maker's domain at any depth and the second
// service pass, the bare domain and foreign hosts (even one that merely
// contains the maker's domain) do not.
TEST_F(AclEndToEnd, MainWindowAdmitsThePlatformAndMakerSubdomainsOnly) {
    std::string main_script = std::string(kCallAllScript) + std::string(kProbeCallsScript) + R"js(
window.__callAll(window.__PROBE_CALLS.concat([['plugin:window|set_size', {width: 500, height: 400}]]))
  .then((results) => __cvReport({main: results}));
)js";
    const std::vector<std::string> admitted_frames = {"deep.sub.corvane.test", "play.corvane.test"};
    const std::vector<std::string> refused_frames = {"corvane.test", "other.example.test",
                                                     "corvane.test.example.test"};
    std::string frames;
    for (const auto& hosts : {admitted_frames, refused_frames})
        for (const auto& host : hosts)
            frames += "<iframe src=\"https://" + host + "/frame-probe?q=1#f\"></iframe>";
    platform_->serve("/app/analytics", PlatformStub::page(main_script, frames));
    platform_->serve("/frame-probe", probe_page("'frame:' + location.host"));
    launch();

    json main = wait_for("main");
    expect_admitted(main, "main window", "Web Analytics", kOwnPageReady);
    EXPECT_EQ(main["plugin:window|set_size"],
              (json{{"ok", false}, {"error", "Command plugin:window|set_size not allowed by ACL"}}));

    // The table admits these frames, but a frame of another host inside the
    // own page is not the own page: the own-page commands refuse it.
    for (const auto& host : admitted_frames)
        expect_admitted(wait_for("frame:" + host), "frame " + host, "Web Analytics", kNotOwnPageReady);
    for (const auto& host : refused_frames)
        expect_all_refused(wait_for("frame:" + host), "frame " + host);
}

// Windows opened by the page under chosen labels: only "main" and the two
// glob patterns admit, exactly and case-sensitively. Windows that the table
// admits then navigate to other origins at the top level.
TEST_F(AclEndToEnd, WindowLabelsAndTopLevelOriginsDecide) {
    auto plain = PlainHttpServer::start(probe_page("'top:' + location.protocol + '//' + location.host"));
    ASSERT_FALSE(plain.is_error()) << plain.error().text();

    struct LabelCase {
        json label;          // what the page asks for; null: none
        std::string window;  // the label the window gets
        bool admitted;
    };
    const std::vector<LabelCase> label_cases = {
        {nullptr, "corvane-game", false},
        {"corvane-battle-", "corvane-battle-", true},
        {"corvane-battle-x7", "corvane-battle-x7", true},
        {"private-", "private-", true},
        {"private-x", "private-x", true},
        {"corvane-battle", "corvane-battle", false},
        {"Private-x", "Private-x", false},
        {"Main", "Main", false},
        {"xprivate-x", "xprivate-x", false},
    };
    struct NavigationCase {
        std::string window;
        std::string target;  // where the window's page goes next
        std::string report_key;
        bool admitted;
    };
    const std::vector<NavigationCase> navigations = {
        {"private-deep", "https://deep.sub.corvane.test/top-probe", "top:https://deep.sub.corvane.test",
         true},
        {"private-bare", "https://corvane.test/top-probe", "top:https://corvane.test", false},
        {"private-foreign", "https://other.example.test/top-probe", "top:https://other.example.test", false},
        {"private-http", "http://app.corvane.test/top-probe", "top:http://app.corvane.test", false},
    };

    json opens = json::array();
    for (const auto& c : label_cases) {
        json args = {{"url", "https://app.corvane.test/window-probe?label=" + c.window}, {"title", c.window}};
        if (!c.label.is_null())
            args["label"] = c.label;
        opens.push_back(args);
    }
    for (const auto& n : navigations)
        opens.push_back({{"url", "https://app.corvane.test/navigate?to=" + n.target},
                         {"label", n.window},
                         {"title", n.window}});

    std::string main_script = "const opens = " + opens.dump() + ";\n" + R"js(
(async () => {
  const answers = [];
  for (const args of opens) {
    try {
      answers.push({ok: true, value: await __SHELL_API__.core.invoke('corvane_open_window', args)});
    } catch (error) {
      answers.push({ok: false, error: error});
    }
  }
  await __cvReport({opened: answers});
  const labels = await __SHELL_API__.core.invoke('plugin:window|get_all_windows', {});
  __cvReport({labels: labels});
})();
)js";
    platform_->serve("/app/analytics", PlatformStub::page(main_script));
    platform_->serve("/window-probe",
                     probe_page("'window:' + new URLSearchParams(location.search).get('label')"));
    platform_->serve("/navigate",
                     PlatformStub::page("location.href = new URLSearchParams(location.search).get('to');"));
    platform_->serve("/top-probe", probe_page("'top:' + location.protocol + '//' + location.host"));
    launch();

    json opened = wait_for("opened");
    ASSERT_EQ(opened.size(), label_cases.size() + navigations.size()) << opened.dump();
    for (const auto& answer : opened)
        EXPECT_EQ(answer, (json{{"ok", true}, {"value", nullptr}}));

    for (const auto& c : label_cases) {
        json results = wait_for("window:" + c.window);
        if (c.admitted)
            expect_admitted(results, "window " + c.window, c.window, kNotOwnPageReady);
        else
            expect_all_refused(results, "window " + c.window);
    }

    for (const auto& n : navigations) {
        json results;
        if (n.target.starts_with("http:")) {
            std::optional<json> value;
            if (!poll_until([&] { return (value = plain.value()->report(n.report_key)).has_value(); }))
                ADD_FAILURE() << "no report from " << n.target << "\n" << program_->standard_error();
            results = value.value_or(json());
        } else {
            results = wait_for(n.report_key);
        }
        if (n.admitted)
            expect_admitted(results, n.target, n.window, kNotOwnPageReady);
        else
            expect_all_refused(results, n.target);
    }

    // The labels the windows really carry, as the framework lists them.
    json labels = wait_for("labels");
    ASSERT_TRUE(labels.is_array()) << labels.dump();
    std::set<std::string> listed(labels.begin(), labels.end());
    EXPECT_TRUE(listed.contains("main"));
    for (const auto& c : label_cases)
        EXPECT_TRUE(listed.contains(c.window)) << c.window << " in " << labels.dump();
}

}  // namespace
}  // namespace corvane::e2e
