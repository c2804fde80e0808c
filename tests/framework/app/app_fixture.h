// A small application of the framework under test: a real GTK window with a
// real webview, pages from an HTTPS server inside the test, and a test body
// that runs on a worker thread while the event loop owns the main thread.
#pragma once

#include "https_server.h"

#include <framework/acl.h>
#include <framework/app.h>
#include <framework/context.h>
#include <framework/invoke.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace framework::test {

using nlohmann::json;
using namespace std::chrono_literals;

// Commands the test context admits for windows "main" and "w-*", from
// https://app.corvane.test and from the local scheme.
// clang-format off
inline const std::vector<std::string> kAdmitted = {
    "echo", "fail", "whoami", "args", "bytes", "drop", "later", "nope", "report",
    "plugin:event|listen", "plugin:event|unlisten", "plugin:event|emit", "plugin:event|emit_to",
    "plugin:window|title", "plugin:window|inner_size", "plugin:window|is_maximized",
    "plugin:window|is_closable", "plugin:window|current_monitor", "plugin:webview|get_all_webviews",
    "plugin:app|name", "plugin:app|version", "plugin:app|identifier", "plugin:app|toolkit_version",
    "plugin:app|bundle_type", "plugin:tray|new", "plugin:path|join"};
// clang-format on

class MemoryAssets : public AssetTable {
public:
    // The transparent comparator lets get look up a string_view without building a std::string.
    // Keys match byte for byte, so a page stored as "/index.html" is not found as "index.html".
    std::map<std::string, std::string, std::less<>> files;
    std::optional<std::vector<std::uint8_t>> get(std::string_view key) const override {
        auto it = files.find(key);
        if (it == files.end())
            return std::nullopt;
        return std::vector<std::uint8_t>(it->second.begin(), it->second.end());
    }
    void for_each(
        const std::function<void(std::string_view, std::span<const std::uint8_t>)>& visit) const override {
        // The span points into the map's own strings, so it holds only while files stays
        // unchanged.
        for (auto& [key, value] : files)
            visit(key, std::span(reinterpret_cast<const std::uint8_t*>(value.data()), value.size()));
    }
    CspHashes csp_hashes(std::string_view) const override { return {}; }
};

// Builds the context that the error texts in the tests depend on. A command missing from
// kAdmitted, such as "secret", is refused by the ACL, while "nope" is admitted and then turned
// down by the handler, which gives "not found" instead.
inline Context make_context(std::map<std::string, std::string, std::less<>> local_files = {}) {
    Context context;
    context.config.product_name = "Framework Test";
    context.config.version = "2.3.4";
    context.config.identifier = "org.example.framework-test";
    context.package.name = "framework-test";
    auto assets = std::make_unique<MemoryAssets>();
    assets->files = std::move(local_files);
    context.assets = std::move(assets);
    context.page_api_scripts = {page_api_script()};

    auto& access = context.permissions.access;
    access.has_app_manifest = true;
    // A window labelled "guest" matches neither glob, so it is refused even at an admitted origin.
    std::vector<acl::Glob> windows = {MUST(acl::Glob::compile("main")), MUST(acl::Glob::compile("w-*"))};
    acl::ExecutionContext local{std::nullopt, windows, {}, std::nullopt};
    acl::ExecutionContext remote{
        MUST(acl::UrlPattern::compile("https://app.corvane.test")), windows, {}, std::nullopt};
    // Both contexts go in for each command, so local and remote pages in a matching window have
    // the same rights.
    for (auto& command : kAdmitted)
        access.allowed[command] = {local, remote};
    return context;
}

// Collects what pages report with fetch('/report', {method:'POST', body}).
class Site {
public:
    // The handler captures this and shares the mutex with page, wait and has, so a Site has to
    // stay where it was built.
    Site() {
        auto started = corvane::test::HttpsServer::start();
        if (started.is_error())
            base::fatal(started.error().text());
        server = started.release_value();
        server->set_handler([this](const corvane::test::HttpRequest& request) {
            if (request.path() == "/report") {
                std::lock_guard lock(mutex);
                try {
                    auto message = json::parse(request.body);
                    // A later report with the same key replaces the earlier one. JSON.stringify
                    // leaves out an undefined value, which arrives here as null. A malformed body
                    // is dropped but still answered with 204, so a test notices it only as a
                    // missing key.
                    reports[message.at("key").get<std::string>()] = message.value("value", json());
                } catch (const std::exception&) {
                }
                // Waiters may be after different keys, so all are woken and each checks its own.
                changed.notify_all();
                // Reports also come from foreign, sandboxed and local pages. Without this header
                // their fetch would reject even though the report had arrived.
                return corvane::test::HttpResponse{204, {{"Access-Control-Allow-Origin", "*"}}, ""};
            }
            std::lock_guard lock(mutex);
            auto it = pages.find(request.host() + request.path());
            if (it == pages.end())
                return corvane::test::HttpResponse{404, {}, "no such page"};
            return corvane::test::HttpResponse::html(it->second);
        });
    }

    // A page at https://HOST/PATH; `script` runs with the helpers of kHelpers.
    void page(const std::string& host_and_path, const std::string& body_html,
              const std::string& script = {}) {
        // The helpers sit in the head so that they exist before the body script runs. The async
        // wrapper lets a script await at its top level and turns an exception into a 'page-error'
        // report. A literal closing script tag inside the script would end the element early, so
        // scripts that build frames write it with a backslash.
        std::lock_guard lock(mutex);
        pages[host_and_path] = "<!doctype html><html><head><meta charset=utf-8><script>" +
                               std::string(kHelpers) + "</script></head><body>" + body_html +
                               "<script>(async () => {" + script +
                               "})().catch(e => report('page-error', String(e)));</script></body></html>";
    }

    // Returns a copy and leaves the report stored, so the same key can be read again at once. The
    // condition is checked before sleeping, so a report that came earlier is not missed. On
    // timeout the result is empty and compares unequal to any expected value.
    std::optional<json> wait(const std::string& key, std::chrono::milliseconds bound = 10s) {
        std::unique_lock lock(mutex);
        if (!changed.wait_for(lock, bound, [&] { return reports.contains(key); }))
            return std::nullopt;
        return reports[key];
    }
    bool has(const std::string& key) {
        std::lock_guard lock(mutex);
        return reports.contains(key);
    }

    // call settles to {ok, value} and does not reject, so a refusal does not stop a script. bridge
    // turns the flag into a status so its results read like those of raw: the event detail
    // "bridge1\n0\n\"no\"" loses its id in viaBridge and becomes status 400 with text "\"no\"".
    // raw gives status 0 when the scheme call or the fetch itself fails.
    static constexpr const char* kHelpers = R"js(
function report(key, value) {
  return fetch('https://app.corvane.test/report', {method: 'POST', body: JSON.stringify({key, value})});
}
async function settle(promise) {
  try { return {ok: true, value: await promise}; } catch (e) { return {ok: false, value: e}; }
}
function call(cmd, args) { return settle(window.__SHELL_API__.core.invoke(cmd, args)); }
// Straight at the bridge, past the page API: any text a page can send. The
// answer as the bridge hands it back: "1" or "0", a newline, the JSON answer.
function viaBridge(detail) {
  const id = String(JSON.parse(detail.slice(0, detail.indexOf('\n'))).id);
  return new Promise((resolve) => {
    const listener = (event) => {
      if (!String(event.detail).startsWith(id + '\n')) return;
      window.removeEventListener('__shell_ipc_response', listener);
      resolve(event.detail.slice(id.length + 1));
    };
    window.addEventListener('__shell_ipc_response', listener);
    window.dispatchEvent(new CustomEvent('__shell_ipc_request', {detail}));
  });
}
let bridgeCalls = 0;
async function bridge(cmd, body) {
  const answer = await viaBridge(JSON.stringify({id: 'bridge' + ++bridgeCalls, cmd, kind: 'json'}) + '\n' + body);
  return {status: answer[0] === '1' ? 200 : 400, text: answer.slice(2)};
}
// Straight to the invoke scheme, whose name a page that may call something
// can learn.
async function raw(cmd, body) {
  try {
    const scheme = await window.__SHELL_API__.core.invoke('plugin:__bridge__|scheme');
    const response = await fetch(scheme + '://localhost/' + encodeURIComponent(cmd) + '?frame=raw&kind=json',
                                 {method: 'POST', body});
    return {status: response.status, text: await response.text()};
  } catch (e) {
    return {status: 0, text: String(e)};
  }
}
)js";

    std::unique_ptr<corvane::test::HttpsServer> server;
    std::mutex mutex;
    std::condition_variable changed;
    std::map<std::string, json> reports;
    std::map<std::string, std::string> pages;
};

// Runs an application: `windows` are built by the setup step, then `body`
// runs on a worker thread; when it returns the app is asked to exit with 0.
struct AppRun {
    Builder::InvokeHandler handler;
    std::function<void(App&)> body;
    std::vector<WindowSettings> windows;
    std::map<std::string, std::string, std::less<>> local_files;

    // Blocks the calling thread until the app ends.
    base::ErrorOr<int> run() {
        std::thread worker;
        Builder builder;
        if (handler)
            builder.invoke_handler(handler);
        builder.setup([&](App& app) -> base::ErrorOr<void> {
            // Windows are built before the worker starts, so the body can count on them. The first
            // failure leaves setup, and then no worker exists.
            for (auto& settings : windows)
                TRY(app.build_window(settings));
            // The thread works on its own copy of app. An ASSERT that fails in body returns from
            // body alone, so the exit request below still follows and the event loop does not run
            // on.
            worker = std::thread([app, this]() mutable {
                if (body)
                    body(app);
                (void)app.request_exit(0);
            });
            return {};
        });
        auto result = builder.run(make_context(local_files));
        // Joining before returning keeps the test's locals alive for as long as body uses them by
        // reference.
        if (worker.joinable())
            worker.join();
        return result;
    }
};

inline WindowSettings window_at(std::string label, std::string url) {
    WindowSettings settings;
    settings.label = std::move(label);
    settings.url = std::move(url);
    // Reads settings.label because label has already been moved from.
    settings.title = "test " + settings.label;
    settings.inner_size = LogicalSize{800, 600};
    return settings;
}

// Polls `condition` until it holds or the bound passes.
template <typename F>
bool eventually(F condition, std::chrono::milliseconds bound = 5s) {
    // The condition may run many times, so it should have no side effects. The last check after
    // the loop catches a change during the final sleep, and makes a bound of zero still test once.
    auto deadline = std::chrono::steady_clock::now() + bound;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition())
            return true;
        std::this_thread::sleep_for(20ms);
    }
    return condition();
}

}  // namespace framework::test
