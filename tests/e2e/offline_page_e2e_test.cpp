// The offline page in real WebKitGTK windows: the program's own setup step,
// dispatcher and application context run in this process, so that the test
// can read the documents the windows show. The platform is an HTTPS server
// in the test; other servers stand in for bad certificates.
#include <context/app_context.h>
#include <context/asset_table.h>
#include <framework/app.h>

#include "program_fixture.h"
#include "shell/dispatcher.h"
#include "shell/display_title.h"
#include "shell/offline/offline_install.h"
#include "shell/offline/offline_page.h"
#include "shell/setup.h"

#include <base/gobject.h>
#include <webkit2/webkit2.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <future>

namespace corvane::e2e {
namespace {

using nlohmann::json;

constexpr std::string_view kStartTarget = "/app/analytics?standalone=1&sv=1.0.2.15";
// Nothing listens on this port of the platform host.
constexpr std::string_view kRefusedOrigin = "https://app.corvane.test:8445";

std::string status_of(int status) {
    return shell::offline::status_text(status);
}

// Runs `script` in the main frame of the window's current document and gives
// its value as JSON (null for undefined).
base::ErrorOr<json> evaluate(const framework::Window& window, const std::string& script) {
    using Promise = std::promise<base::ErrorOr<json>>;
    auto promise = std::make_shared<Promise>();
    auto future = promise->get_future();
    auto posted = window.with_webview([script, promise](WebKitWebView* webview) {
        webkit_web_view_evaluate_javascript(
            webview, script.c_str(), -1, nullptr, nullptr, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                std::unique_ptr<std::shared_ptr<Promise>> promise(
                    static_cast<std::shared_ptr<Promise>*>(data));
                GError* error = nullptr;
                auto value = base::GObjectRef<JSCValue>::adopt(
                    webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error));
                if (!value) {
                    (*promise)->set_value(base::Error::from_string(error->message));
                    g_error_free(error);
                    return;
                }
                char* text = jsc_value_to_json(value.get(), 0);
                (*promise)->set_value(text ? json::parse(text, nullptr, false) : json());
                g_free(text);
            },
            new std::shared_ptr<Promise>(promise));
    });
    if (posted.is_error())
        return posted.release_error();
    if (future.wait_for(10s) != std::future_status::ready)
        return base::Error::from_string("the script did not finish");
    return future.get();
}

// What a test needs to know of the document a window shows.
constexpr std::string_view kSnapshotScript = R"js(({
  href: location.href,
  title: document.title,
  heading: document.querySelector('h1') ? document.querySelector('h1').textContent : null,
  small: document.querySelector('small') ? document.querySelector('small').textContent : null,
  retry: typeof U === 'string' ? U : null,
  panel_url: window.__CV_PANEL_URL === undefined ? null : window.__CV_PANEL_URL,
  scope_guard: window.__CV_SCOPE_GUARD__ === true,
  marker: window.__testMarker === undefined ? null : window.__testMarker,
  text: document.body ? document.body.innerText : ''
}))js";

json snapshot(const framework::Window& window) {
    auto value = evaluate(window, std::string(kSnapshotScript));
    return value.is_error() ? json{{"error", value.error().text()}} : value.release_value();
}

// The last snapshot once `condition` holds for it, or the last one seen.
template <typename Condition>
json wait_for_document(const framework::Window& window, Condition condition,
                       std::chrono::milliseconds limit = 20s) {
    json seen;
    poll_until([&] { return condition(seen = snapshot(window)); }, limit, 50ms);
    return seen;
}

json wait_for_offline_page(const framework::Window& window, const std::string& href, int status) {
    json seen = wait_for_document(window, [&](const json& doc) {
        return doc.value("href", "") == href && doc.value("small", json()) == status_of(status);
    });
    EXPECT_EQ(seen["small"], status_of(status)) << href << "\n" << seen.dump(2);
    EXPECT_EQ(seen["href"], href);
    return seen;
}

json wait_for_title(const framework::Window& window, const std::string& title) {
    json seen =
        wait_for_document(window, [&](const json& doc) { return doc.value("title", json()) == title; });
    EXPECT_EQ(seen["title"], title) << seen.dump(2);
    return seen;
}

void navigate(const framework::Window& window, const std::string& address) {
    auto done = evaluate(window, "location.href = " + json(address).dump() + "; null");
    EXPECT_FALSE(done.is_error()) << done.error().text();
}

std::string titled_page(const std::string& title, const std::string& body = {}) {
    return "<!doctype html><html><head><meta charset=\"utf-8\"><title>" + title + "</title></head><body>" +
           body + "</body></html>";
}

// The platform: a fixed answer per path.
class Platform {
public:
    explicit Platform(std::map<std::string, test::HttpResponse> answers,
                      test::HttpsServer::Options options = {})
        : answers_(std::move(answers)) {
        auto server = test::HttpsServer::start(std::move(options));
        if (server.is_error())
            base::fatal(server.error().text());
        server_ = server.release_value();
        server_->set_handler([this](const test::HttpRequest& request) {
            auto it = answers_.find(request.path());
            return it != answers_.end() ? it->second : test::HttpResponse{404, {}, "not here"};
        });
    }

    std::size_t gets_of(std::string_view target) const {
        std::size_t count = 0;
        for (const auto& request : server_->requests())
            count += request.method == "GET" && request.target == target;
        return count;
    }
    void clear_requests() { server_->clear_requests(); }

private:
    std::map<std::string, test::HttpResponse> answers_;
    std::unique_ptr<test::HttpsServer> server_;
};

test::HttpResponse panel_page() {
    return test::HttpResponse::html(titled_page("panel", "<p>the panel</p>"));
}

// One run of the program's application in this process: the setup step
// builds the main window on `start_address`, then `body` runs on a worker.
void run_shell(const std::string& start_address,
               const std::function<void(framework::App&, const framework::Window&)>& body) {
    framework::Builder builder;
    builder.invoke_handler(shell::dispatch_command);
    std::thread worker;
    builder.setup([&](framework::App& app) -> base::ErrorOr<void> {
        TRY(shell::setup_app(app, shell::SetupState{shell::display_title(), start_address}));
        auto main = app.get_window(shell::kMainWindowLabel);
        if (!main)
            return base::Error::from_string("no main window");
        worker = std::thread([&body, app, main = *main]() mutable {
            body(app, main);
            (void)app.request_exit(0);
        });
        return {};
    });
    auto code = builder.run(context::build_app_context(context::make_asset_table()));
    if (worker.joinable())
        worker.join();
    ASSERT_FALSE(code.is_error()) << code.error().text();
}

class OfflinePage : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        setenv("CORVANE_SHARED_SIGNIN", "0", 1);
        setenv("LANG", "en_US.UTF-8", 1);
        unsetenv("LC_ALL");
        unsetenv("LC_MESSAGES");
        unsetenv("LANGUAGE");
    }
};

TEST_F(OfflinePage, ServerDownShowsTwelveAndTheTimerReachesTheStartAddressOnceItIsBack) {
    const std::string start = builtin_start_address();
    run_shell(start, [&](framework::App&, const framework::Window& main) {
        json page = wait_for_offline_page(main, start, 12);
        const auto shown = std::chrono::steady_clock::now();
        EXPECT_EQ(page["title"], "Web Analytics");
        EXPECT_EQ(page["heading"], "Web Analytics");
        EXPECT_EQ(page["retry"], start);
        EXPECT_NE(page.value("text", "").find("The Corvane server cannot be reached."), std::string::npos);
        // The offline document lives at the failing address, so the injected
        // page script runs in it too; the scope guard leaves it in place.
        EXPECT_EQ(page["panel_url"], start);
        EXPECT_EQ(page["scope_guard"], true);
        std::this_thread::sleep_for(2s);
        json later = snapshot(main);
        EXPECT_EQ(later["href"], start);
        EXPECT_EQ(later["small"], status_of(12));

        Platform platform({{"/app/analytics", panel_page()}});
        wait_for_title(main, "panel");
        // The timer's retry, not an earlier one: no button was pressed.
        EXPECT_GE(std::chrono::steady_clock::now() - shown, 8s);
        EXPECT_EQ(platform.gets_of(kStartTarget), 1u);
        EXPECT_EQ(snapshot(main)["href"], start);
    });
}

// The program itself: started while the platform is down, it comes to the
// start address on its own once the platform is back (WebKit's own error
// page never would).
TEST_F(OfflinePage, TheProgramRetriesUntilThePlatformIsBack) {
    ProgramOptions options;
    options.environment = {{"CORVANE_SHARED_SIGNIN", "0"}};
    auto program = Program::start(std::move(options));
    ASSERT_FALSE(program.is_error()) << program.error().text();
    std::this_thread::sleep_for(3s);  // the first load has failed by now
    auto platform = PlatformStub::start();
    ASSERT_FALSE(platform.is_error()) << platform.error().text();
    platform.value()->serve("/app/analytics", PlatformStub::page(PlatformStub::standard_report_script()));
    auto href = wait_for_report(*platform.value(), *program.value(), "href");
    ASSERT_FALSE(href.is_error()) << href.error().text();
    EXPECT_EQ(href.value(), builtin_start_address());
}

// A self-signed certificate for the platform host, made for this run.
struct SelfSigned {
    std::filesystem::path folder;
    SelfSigned() {
        folder = std::filesystem::temp_directory_path() / ("offline-ss-" + std::to_string(getpid()));
        std::filesystem::create_directories(folder);
        std::string command =
            "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 "
            "-subj /CN=app.corvane.test -addext subjectAltName=DNS:app.corvane.test -keyout '" +
            key() + "' -out '" + cert() + "' 2>/dev/null";
        if (std::system(command.c_str()) != 0)
            base::fatal("openssl could not make a certificate");
    }
    ~SelfSigned() {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
    std::string cert() const { return (folder / "cert.pem").string(); }
    std::string key() const { return (folder / "key.pem").string(); }
};

TEST_F(OfflinePage, EachFailureShowsItsStatusTheButtonRetriesAndCancelsLeaveTheDocument) {
    const std::string start = builtin_start_address();
    test::HttpResponse maintenance{
        503, {{"Content-Type", "text/html"}}, titled_page("maintenance", "<p>back at noon</p>")};
    test::HttpResponse download{200,
                                {{"Content-Type", "application/octet-stream"},
                                 {"Content-Disposition", "attachment; filename=\"report.bin\""}},
                                "bytes"};
    test::HttpResponse reset, closed;
    reset.reset_without_reply = true;
    closed.close_without_reply = true;
    test::HttpResponse slow = panel_page();
    slow.head_delay = 4s;
    Platform platform({
        {"/app/analytics", panel_page()},
        {"/needs-sign-in", {401, {{"Content-Type", "text/html"}}, titled_page("401 body")}},
        {"/proxy", {407, {{"Content-Type", "text/html"}}, titled_page("407 body")}},
        {"/maintenance", maintenance},
        {"/loop", {302, {{"Location", "/loop"}}, ""}},
        {"/reset", reset},
        {"/closed", closed},
        {"/download", download},
        {"/slow", slow},
        {"/framed", test::HttpResponse::html(titled_page(
                        "framed", "<iframe src=\"" + std::string(kRefusedOrigin) + "/child\"></iframe>"))},
    });
    // The platform host with a certificate of no known authority, and
    // the platform's certificate on an address it was not made for.
    SelfSigned self_signed;
    Platform unknown_authority(
        {}, {.port = 8443, .cert_file = self_signed.cert(), .key_file = self_signed.key()});
    test::HttpsServer::Options other_address;
    other_address.address = "127.0.0.2";
    Platform other_name({}, other_address);

    run_shell(start, [&](framework::App& app, const framework::Window& main) {
        wait_for_title(main, "panel");

        const std::pair<std::string, int> failures[] = {
            {"https://nowhere.corvane.test/", 13},  // no such host
            {std::string(kRefusedOrigin) + "/", 12},
            {"https://10.1.2.3/", 6},  // the sandbox has no route there
            {"https://app.corvane.test:8443/", 5},
            {"https://127.0.0.2/", 1},
            {"https://app.corvane.test/missing", 0},
            {"https://app.corvane.test/needs-sign-in", 17},
            {"https://app.corvane.test/proxy", 18},
            {"https://app.corvane.test/loop", 15},
            {"https://app.corvane.test/reset", 10},
            {"https://app.corvane.test/closed", 0},  // no reply: WebKit's "terminated unexpectedly"
        };
        // Each from the offline page of the one before: every failure shows the page afresh.
        for (const auto& [address, status] : failures) {
            navigate(main, address);
            json page = wait_for_offline_page(main, address, status);
            EXPECT_EQ(page["retry"], start) << address;
        }

        // At a launcher entry page of the platform the scope guard sends even
        // the offline page on to the start address.
        navigate(main, "https://app.corvane.test/");
        EXPECT_EQ(wait_for_title(main, "panel")["href"], start);

        // A 5xx reply keeps the server's own page.
        navigate(main, "https://app.corvane.test/maintenance");
        json kept = wait_for_title(main, "maintenance");
        EXPECT_EQ(kept["text"], "back at noon");
        EXPECT_TRUE(kept["small"].is_null());

        // The button retries at once, long before the timer would.
        navigate(main, "https://app.corvane.test/missing");
        wait_for_offline_page(main, "https://app.corvane.test/missing", 0);
        platform.clear_requests();
        const auto pressed = std::chrono::steady_clock::now();
        ASSERT_FALSE(evaluate(main, "document.getElementById('r').click(); null").is_error());
        wait_for_title(main, "panel");
        EXPECT_LT(std::chrono::steady_clock::now() - pressed, 8s);  // the timer comes 10 s after the page
        EXPECT_EQ(platform.gets_of(kStartTarget), 1u);

        // Cancelled loads leave the current document: a download, and a slow
        // load stopped by the page.
        ASSERT_FALSE(evaluate(main, "window.__testMarker = 'kept'; null").is_error());
        ASSERT_FALSE(evaluate(main, "{ const a = document.createElement('a'); a.href = '/download';"
                                    "document.body.appendChild(a); a.click(); } null")
                         .is_error());
        EXPECT_TRUE(poll_until([&] { return platform.gets_of("/download") == 1; }));
        ASSERT_FALSE(
            evaluate(main, "location.href = '/slow'; setTimeout(() => window.stop(), 500); null").is_error());
        EXPECT_TRUE(poll_until([&] { return platform.gets_of("/slow") == 1; }));
        std::this_thread::sleep_for(5s);  // past the slow reply
        json after = snapshot(main);
        EXPECT_EQ(after["title"], "panel");
        EXPECT_EQ(after["marker"], "kept");
        EXPECT_EQ(after["href"], start);

        // A child frame that fails is not a top-level navigation.
        navigate(main, "https://app.corvane.test/framed");
        wait_for_title(main, "framed");
        std::this_thread::sleep_for(1500ms);
        json framed = snapshot(main);
        EXPECT_EQ(framed["title"], "framed");
        EXPECT_TRUE(framed["small"].is_null());

        // A further window keeps WebKit's own error page.
        ASSERT_FALSE(evaluate(main, "__SHELL_API__.core.invoke('corvane_open_window', {url: '" +
                                        std::string(kRefusedOrigin) + "/game', label: 'w-game'}); null")
                         .is_error());
        std::optional<framework::Window> game;
        ASSERT_TRUE(poll_until([&] { return (game = app.get_window("w-game")).has_value(); }));
        json stock = wait_for_document(*game, [](const json& doc) {
            return doc.value("text", "").find("Connection refused") != std::string::npos;
        });
        EXPECT_NE(stock.value("text", "").find("Connection refused"), std::string::npos) << stock.dump(2);
        EXPECT_TRUE(stock["small"].is_null());
        EXPECT_TRUE(stock["retry"].is_null());
    });
}

// The page installed on a window of its own: the title is shown literally,
// and the retry goes to the address it was given, not to the address that
// failed or the one the window opened on.
TEST_F(OfflinePage, TheTitleShowsLiterallyAndTheRetryGoesToTheGivenAddress) {
    const std::string title = "<Web & \"Analytics\"> 'x'";
    const std::string retry = "https://app.corvane.test/app/analytics?next=<x>&q=\"y\"";
    Platform platform({{"/app/analytics", panel_page()}, {"/hand-off", panel_page()}});
    run_shell(builtin_start_address(), [&](framework::App& app, const framework::Window& main) {
        wait_for_title(main, "panel");
        framework::WindowSettings settings;
        settings.label = "w-retry";
        settings.url = "https://app.corvane.test/hand-off?ticket=t";
        auto built = app.build_window(settings);
        ASSERT_FALSE(built.is_error()) << built.error().text();
        const framework::Window window = built.release_value();
        wait_for_title(window, "panel");
        ASSERT_FALSE(window
                         .with_webview([&](WebKitWebView* webview) {
                             shell::offline::install_offline_page(webview, title, retry);
                         })
                         .is_error());

        const std::string failing = std::string(kRefusedOrigin) + "/somewhere";
        navigate(window, failing);
        json page = wait_for_offline_page(window, failing, 12);
        EXPECT_EQ(page["title"], title);
        EXPECT_EQ(page["heading"], title);
        EXPECT_EQ(page["retry"], retry);

        platform.clear_requests();
        ASSERT_FALSE(evaluate(window, "document.getElementById('r').click(); null").is_error());
        wait_for_title(window, "panel");
        EXPECT_EQ(platform.gets_of("/app/analytics?next=%3Cx%3E&q=%22y%22"), 1u);
    });
}

}  // namespace
}  // namespace corvane::e2e
