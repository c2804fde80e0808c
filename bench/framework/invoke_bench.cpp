// The invoke round trip, page -> native -> page, next to bare WebKitGTK round
// trips in the same run: a page-world script message handler answered with a
// reply, a POST to a bare custom scheme read and answered at once, and the
// floor of any channel that takes calls in an isolated world only: a page-world
// event to a bare isolated-world handler and an event back.
//
// Each call of a series is sequential, so the time between two arrivals at
// the native side is one whole round trip; the native clock times them (page
// clocks are coarse in pages that are not cross-origin isolated). The series
// take turns in short blocks, so that a collection or a busy neighbour falls
// on all of them alike. Reported: median and p99 of those gaps per series,
// then one line per ratio of medians.
//
// Then a sandboxed (foreign, opaque-origin) frame sends 100 MiB to the event
// poll, first as a POST to an invoke address it could guess, then through the
// bridge, and 60 MiB to a command through the bridge, while
// the main frame keeps calling: the UI process's peak growth, the longest the
// UI main loop went without a turn, and the slowest call meanwhile. The frame
// builds its bodies before the clock starts: its own work is its own process's.
//
//   tests/harness/sandbox --network --display -- build/<dir>/bench/framework/invoke_bench [calls]
#include <base/gobject.h>
#include <framework/acl.h>
#include <framework/app.h>
#include <framework/context.h>
#include <framework/invoke.h>

#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr std::string_view kPage = R"html(<!doctype html><html><body><script>
const params = new URLSearchParams(location.search);
const calls = Number(params.get('n') || 5000);
const rounds = 8, blocks = 20, bigCalls = 200, bigRounds = 5;
const invoke = window.__SHELL_API__.core.invoke;
const reply = (i) => window.webkit.messageHandlers.bare.postMessage(i);
const replyText = (text) => window.webkit.messageHandlers.bare_text.postMessage(text);
const scheme = (body) => fetch('bare://localhost/', {method: 'POST', body}).then((r) => r.text());
let hopAnswer = null;
window.addEventListener('bare_hop_answer', (e) => hopAnswer(e.detail));
const hop = (i) => new Promise((resolve) => {
  hopAnswer = resolve;
  window.dispatchEvent(new CustomEvent('bare_hop', {detail: '{"i":' + i + '}'}));
});
async function series(name, count, once) {
  await invoke('mark', {series: name});
  for (let i = 0; i < count; i++) await once(i);
  await invoke('mark', {series: ''});
}
// One flood from a sandboxed frame; `send` runs there once its body is built.
async function flood(name, build, send) {
  let done = null, built = null;
  const finished = new Promise((resolve) => window.addEventListener('message', function seen(e) {
    if (!e.data || e.data.flood !== name) return;
    if (e.data.built) { built(); return; }
    done = e.data;
    window.removeEventListener('message', seen);
    resolve();
  }));
  const frame = document.createElement('iframe');
  frame.sandbox = 'allow-scripts';
  frame.srcdoc = "<script>const body = (" + build + ")();" +
    "const post = (m) => parent.postMessage(Object.assign({flood: " + JSON.stringify(name) + "}, m), '*');" +
    "window.addEventListener('message', () => Promise.resolve().then(() => (" + send + ")(body))" +
    ".then((text) => post({text: String(text)}), (e) => post({text: 'failed: ' + String(e)})));" +
    "post({built: true});<\/script>";
  const ready = new Promise((resolve) => { built = resolve; });
  document.body.append(frame);
  await ready;
  await invoke('mark', {series: 'during-flood'});
  frame.contentWindow.postMessage('go', '*');
  let slowest = 0, count = 0;
  while (!done) {
    const start = performance.now();
    await invoke('noop', {});
    slowest = Math.max(slowest, performance.now() - start);
    count++;
  }
  await invoke('mark', {series: ''});
  await finished;
  frame.remove();
  return {answer: done.text, calls_meanwhile: count, slowest_call_ms: Math.round(slowest * 10) / 10};
}
const MiB100 = 100 * 1024 * 1024;
(async () => {
  for (let i = 0; i < 200; i++) { await invoke('noop', {i}); await reply(i); await scheme('{}'); await hop(i); }
  const plan = [
    ['no-op', (i) => invoke('noop', {i})],
    ['bare-reply', (i) => reply(i)],
    ['bare-scheme', (i) => scheme(JSON.stringify({i}))],
    ['bare-isolated-hop', (i) => hop(i)],
  ];
  for (let r = 0; r < rounds * blocks; r++) {
    for (let k = 0; k < plan.length; k++) {
      const [name, once] = plan[(k + r) % plan.length];
      await series(name, calls / blocks, once);
    }
  }
  const s = 'x'.repeat(1 << 20);
  for (let r = 0; r < bigRounds; r++) {
    await series('1MiB', bigCalls, () => invoke('big', {s}));
    await series('1MiB-bare-scheme', bigCalls, () => scheme(JSON.stringify({s})));
    await series('1MiB-bare-reply', bigCalls, () => reply(JSON.stringify({s})));
  }
  // Where the scheme starts to carry a body faster than the handler, each
  // with the native side's own read of the body (the handler's text is
  // copied out of the engine): the bridge's threshold for large calls.
  const sweep = [4096, 16384, 65536, 262144];
  for (let r = 0; r < bigRounds; r++) {
    for (const size of sweep) {
      const body = JSON.stringify({s: 'x'.repeat(size - 8)});
      await series('reply-' + size, 100, () => replyText(body));
      await series('scheme-' + size, 100, () => scheme(body));
    }
  }
  const before = await invoke('rss', {reset: true});
  const result = {flood: {}};
  result.flood.post = await flood('post',
    "() => new Request('ipc://localhost/plugin%3A__events__%7Cpoll?frame=flood&kind=json', " +
    "{method: 'POST', body: new Uint8Array(" + MiB100 + ")})",
    "(request) => fetch(request).then((r) => r.text())");
  // The same POST to an address of no channel at all: the engine's own cost
  // of a 100 MiB POST in the process the frame shares with the platform page.
  result.flood.post_elsewhere = await flood('post_elsewhere',
    "() => new Request('https://unreachable.invalid/', {method: 'POST', body: new Uint8Array(" + MiB100 + ")})",
    "(request) => fetch(request).then((r) => r.text())");
  // Straight at the bridge, as the page API would hand it a call; the text
  // is flat before the clock starts.
  result.flood.bridge = await flood('bridge',
    "() => { const t = JSON.stringify({id: 'flood', cmd: 'plugin:__events__|poll', kind: 'json'}) + " +
    "'\\n' + ' '.repeat(" + MiB100 + "); t.indexOf('!'); return t; }",
    "(text) => new Promise((resolve) => { window.addEventListener('__shell_ipc_response', " +
    "(e) => resolve(e.detail)); window.dispatchEvent(new CustomEvent('__shell_ipc_request', {detail: text})); })");
  // A large call to a command: the frame may call nothing, so its body never leaves.
  result.flood.large_call = await flood('large_call',
    "() => { const t = JSON.stringify({id: 'flood', cmd: 'big', kind: 'json'}) + " +
    "'\\n' + ' '.repeat(" + 60 * 1024 * 1024 + "); t.indexOf('!'); return t; }",
    "(text) => new Promise((resolve) => { window.addEventListener('__shell_ipc_response', " +
    "(e) => resolve(e.detail)); window.dispatchEvent(new CustomEvent('__shell_ipc_request', {detail: text})); })");
  const after = await invoke('rss', {});
  result.flood.ui_peak_growth_mib = Math.round((after.peak_kib - before.rss_kib) / 1024);
  await invoke('done', result);
})().catch((e) => invoke('done', {error: String(e)}));
</script></body></html>)html";

// The floor of an isolated-world channel: the page's event reaches this
// world, which posts to its own handler and hands the answer back by event.
constexpr const char* kHopWorld = "bare_hop_world";
constexpr const char* kHopScript = R"js(
const handler = window.webkit.messageHandlers.bare_hop;
const post = handler.postMessage.bind(handler);
window.addEventListener('bare_hop', (e) => post(e.detail).then((answer) =>
  window.dispatchEvent(new CustomEvent('bare_hop_answer', {detail: answer}))));
)js";

class BenchAssets : public framework::AssetTable {
public:
    std::optional<std::vector<std::uint8_t>> get(std::string_view key) const override {
        if (key != "/bench.html")
            return std::nullopt;
        return std::vector<std::uint8_t>(kPage.begin(), kPage.end());
    }
    void
    for_each(const std::function<void(std::string_view, std::span<const std::uint8_t>)>&) const override {}
    framework::CspHashes csp_hashes(std::string_view) const override { return {}; }
};

using Clock = std::chrono::steady_clock;

// Arrival gaps per series; every arrival goes to the series the page marked.
struct Gaps {
    std::string current;
    std::optional<Clock::time_point> last;
    std::map<std::string, std::vector<double>> us;

    void mark(std::string series) {
        current = std::move(series);
        last.reset();
    }
    void arrived() {
        auto now = Clock::now();
        if (!current.empty() && last)
            us[current].push_back(std::chrono::duration<double, std::micro>(now - *last).count());
        last = now;
    }
};
Gaps g_gaps;  // main thread only

// The longest the UI main loop went without running a 1 ms timer, while the
// flood is on.
double g_longest_stall_ms = 0;
gboolean watch_loop(gpointer) {
    static std::optional<Clock::time_point> last;
    auto now = Clock::now();
    if (g_gaps.current == "during-flood" && last)
        g_longest_stall_ms =
            std::max(g_longest_stall_ms, std::chrono::duration<double, std::milli>(now - *last).count());
    last = now;
    return G_SOURCE_CONTINUE;
}

double quantile(std::vector<double> values, double q) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, std::size_t(q * double(values.size())))];
}

long status_kib(const char* key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with(key))
            return std::atol(line.c_str() + std::string_view(key).size());
    }
    return 0;
}

void on_bare_scheme(WebKitURISchemeRequest* request, gpointer) {
    g_gaps.arrived();
    // A bare handler reads the body as it comes, on the spot.
    if (auto body = base::GObjectRef<GInputStream>::adopt(webkit_uri_scheme_request_get_http_body(request))) {
        static std::vector<char> sink(1 << 16);
        while (g_input_stream_read(body.get(), sink.data(), sink.size(), nullptr, nullptr) > 0) {
        }
    }
    auto stream =
        base::GObjectRef<GInputStream>::adopt(g_memory_input_stream_new_from_data("null", 4, nullptr));
    auto response =
        base::GObjectRef<WebKitURISchemeResponse>::adopt(webkit_uri_scheme_response_new(stream.get(), 4));
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Access-Control-Allow-Origin", "app://localhost");
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// A bare handler with reply: null or the answer text "1null", with or
// without the channel's copy of the message's text out of the engine.
enum class BareHandler { kNull, kReadTextNull, kText };

void register_bare_handler(WebKitUserContentManager* content, const char* name, const char* world,
                           BareHandler kind) {
    webkit_user_content_manager_register_script_message_handler_with_reply(content, name, world);
    auto on_message = +[](WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                          gpointer data) -> gboolean {
        g_gaps.arrived();
        auto kind = BareHandler(GPOINTER_TO_INT(data));
        if (kind == BareHandler::kReadTextNull)
            g_bytes_unref(jsc_value_to_string_as_bytes(value));
        JSCContext* js = jsc_value_get_context(value);
        auto answer = base::GObjectRef<JSCValue>::adopt(
            kind == BareHandler::kText ? jsc_value_new_string(js, "1null") : jsc_value_new_null(js));
        webkit_script_message_reply_return_value(reply, answer.get());
        return TRUE;
    };
    g_signal_connect(content, (std::string("script-message-with-reply-received::") + name).c_str(),
                     G_CALLBACK(on_message), GINT_TO_POINTER(int(kind)));
}

nlohmann::json report_series(const std::string& name) {
    auto& values = g_gaps.us[name];
    return {{"calls", values.size()},
            {"median_us", std::lround(quantile(values, 0.5))},
            {"p99_us", std::lround(quantile(values, 0.99))}};
}

}  // namespace

int main(int argc, char** argv) {
    int calls = argc > 1 ? std::atoi(argv[1]) : 5000;
    if (calls < 1)
        calls = 5000;

    framework::Context context;
    context.config.identifier = "org.example.invoke-bench";
    context.assets = std::make_unique<BenchAssets>();
    context.page_api_scripts = {framework::page_api_script()};
    context.permissions.access.has_app_manifest = true;
    framework::acl::ExecutionContext local{
        std::nullopt, {MUST(framework::acl::Glob::compile("main"))}, {}, std::nullopt};
    for (auto* command : {"noop", "big", "mark", "rss", "done"})
        context.permissions.access.allowed[command] = {local};

    int status = 1;
    framework::Builder builder;
    builder.invoke_handler([&status](framework::InvokeRequest&& request) {
        const auto& command = request.command();
        if (command == "noop" || command == "big") {
            g_gaps.arrived();
            request.responder().resolve(nullptr);
        } else if (command == "mark") {
            g_gaps.mark(MUST(request.required_string("series")));
            request.responder().resolve(nullptr);
        } else if (command == "rss") {
            // Writing 5 to clear_refs restarts the peak (VmHWM) from the current size.
            if (auto reset = request.required_value("reset"); !reset.is_error())
                std::ofstream("/proc/self/clear_refs") << "5";
            request.responder().resolve(
                nlohmann::json{{"rss_kib", status_kib("VmRSS:")}, {"peak_kib", status_kib("VmHWM:")}});
        } else if (command == "done") {
            nlohmann::json result = std::get<nlohmann::json>(request.payload());
            for (auto* name :
                 {"no-op", "bare-reply", "bare-scheme", "bare-isolated-hop", "1MiB", "1MiB-bare-scheme",
                  "1MiB-bare-reply", "during-flood", "reply-4096", "scheme-4096", "reply-16384",
                  "scheme-16384", "reply-65536", "scheme-65536", "reply-262144", "scheme-262144"})
                result[name] = report_series(name);
            result["flood"]["ui_loop_longest_stall_ms"] = std::lround(g_longest_stall_ms);
            std::printf("%s\n", result.dump(2).c_str());
            auto ratio = [](const char* ours, const char* bare) {
                double base = quantile(g_gaps.us[bare], 0.5);
                return base > 0 ? quantile(g_gaps.us[ours], 0.5) / base : 0.0;
            };
            std::printf("ratio no-op/bare-reply: %.2f\n", ratio("no-op", "bare-reply"));
            std::printf("ratio no-op/bare-isolated-hop: %.2f\n", ratio("no-op", "bare-isolated-hop"));
            std::printf("ratio bare-isolated-hop/bare-reply: %.2f\n",
                        ratio("bare-isolated-hop", "bare-reply"));
            std::printf("ratio 1MiB/bare-scheme: %.2f\n", ratio("1MiB", "1MiB-bare-scheme"));
            status = result.contains("error") ? 1 : 0;
            request.responder().resolve(nullptr);
            (void)request.app().request_exit(status);
        } else {
            return false;
        }
        return true;
    });
    builder.setup([calls](framework::App& app) -> base::ErrorOr<void> {
        framework::WindowSettings settings;
        settings.label = "main";
        settings.url = framework::local_url("bench.html") + "?n=" + std::to_string(calls);
        settings.title = "invoke bench";
        auto window = TRY(app.build_window(std::move(settings)));
        g_timeout_add(1, watch_loop, nullptr);
        TRY(window.with_webview([](WebKitWebView* webview) {
            // The baselines: a page-world handler with reply, and a bare scheme.
            WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(webview);
            register_bare_handler(content, "bare", nullptr, BareHandler::kNull);
            register_bare_handler(content, "bare_text", nullptr, BareHandler::kReadTextNull);
            register_bare_handler(content, "bare_hop", kHopWorld, BareHandler::kText);
            WebKitUserScript* hop = webkit_user_script_new_for_world(
                kHopScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
                kHopWorld, nullptr, nullptr);
            webkit_user_content_manager_add_script(content, hop);
            webkit_user_script_unref(hop);
            // The window's first load began before this script was added.
            webkit_web_view_reload(webview);
            WebKitWebContext* web = webkit_web_view_get_context(webview);
            webkit_web_context_register_uri_scheme(web, "bare", on_bare_scheme, nullptr, nullptr);
            WebKitSecurityManager* security = webkit_web_context_get_security_manager(web);
            webkit_security_manager_register_uri_scheme_as_secure(security, "bare");
            webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "bare");
        }));
        return {};
    });
    auto code = builder.run(std::move(context));
    if (code.is_error()) {
        std::fprintf(stderr, "invoke_bench: %s\n", code.error().text().c_str());
        return 1;
    }
    return code.value();
}
