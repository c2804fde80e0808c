// The invoke round trip, page -> native -> page, for a command that does
// nothing, next to a bare WebKitGTK round trip in the same run: a plain
// script message handler answered with evaluate_javascript. Medians over
// sequential calls, measured by the page with performance.now().
//
//   tests/harness/sandbox --network --display -- build/<dir>/bench/framework/invoke_bench [calls]
#include <framework/acl.h>
#include <framework/app.h>
#include <framework/context.h>
#include <framework/invoke.h>

#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

constexpr std::string_view kPage = R"html(<!doctype html><html><body><script>
const calls = Number(new URLSearchParams(location.search).get('n') || 5000);
// performance.now() is coarse (about 1 ms) in pages that are not
// cross-origin isolated, so time batches of sequential calls: the median of
// the batches' per-call times, and the mean over all calls.
const batch = 50;
async function measure(once) {
  for (let i = 0; i < 200; i++) await once(i);
  const perCall = [];
  const begin = performance.now();
  for (let done = 0; done < calls; done += batch) {
    const start = performance.now();
    for (let i = 0; i < batch; i++) await once(done + i);
    perCall.push((performance.now() - start) / batch);
  }
  const total = performance.now() - begin;
  perCall.sort((a, b) => a - b);
  return {median_us: Math.round(perCall[perCall.length >> 1] * 1000), mean_us: Math.round(total / calls * 1000),
          calls: perCall.length * batch};
}
function framework() {
  const invoke = window.__SHELL_API__.core.invoke;
  return measure((i) => invoke('noop', {i}));
}
let bareResolve = null;
window.__bareReply = () => { const r = bareResolve; bareResolve = null; r(); };
function bareCall(i) {
  return new Promise((resolve) => { bareResolve = resolve; window.webkit.messageHandlers.bare.postMessage(i); });
}
async function bare() {
  while (!(window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.bare))
    await new Promise((r) => setTimeout(r, 10));
  return measure(bareCall);
}
(async () => {
  const result = {calls, framework: await framework(), bare: await bare()};
  await window.__SHELL_API__.core.invoke('done', result);
})().catch((e) => window.__SHELL_API__.core.invoke('done', {error: String(e)}));
</script></body></html>)html";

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
    context.permissions.access.allowed["noop"] = {local};
    context.permissions.access.allowed["done"] = {local};

    int status = 1;
    framework::Builder builder;
    builder.invoke_handler([&status](framework::InvokeRequest&& request) {
        if (request.command() == "noop") {
            request.responder().resolve(nullptr);
            return true;
        }
        if (request.command() == "done") {
            const auto& result = std::get<nlohmann::json>(request.payload());
            std::printf("%s\n", result.dump(2).c_str());
            status = result.contains("error") ? 1 : 0;
            request.responder().resolve(nullptr);
            (void)request.app().request_exit(status);
            return true;
        }
        return false;
    });
    builder.setup([calls](framework::App& app) -> base::ErrorOr<void> {
        framework::WindowSettings settings;
        settings.label = "main";
        settings.url = framework::local_url("bench.html") + "?n=" + std::to_string(calls);
        settings.title = "invoke bench";
        auto window = TRY(app.build_window(std::move(settings)));
        // The baseline: a page-world message handler answered by evaluating script.
        TRY(window.with_webview([](WebKitWebView* webview) {
            WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(webview);
            webkit_user_content_manager_register_script_message_handler(content, "bare");
            g_signal_connect(
                content, "script-message-received::bare",
                G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult*, gpointer view) {
                    webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(view), "__bareReply()", -1, nullptr,
                                                        nullptr, nullptr, nullptr, nullptr);
                }),
                webview);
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
