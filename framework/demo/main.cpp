// framework-demo: one window on an embedded local page that calls a native
// command and shows the answer. A smoke test of the framework by hand:
//   tests/harness/sandbox --display -- build/<dir>/framework/demo/framework-demo
#include <framework/acl.h>
#include <framework/app.h>
#include <framework/context.h>
#include <framework/invoke.h>

#include <cstdio>
#include <map>

namespace {

constexpr std::string_view kPage = R"html(<!doctype html>
<html><head><meta charset="utf-8"><title>framework demo</title>
<style>body{font:16px sans-serif;margin:2em}output{display:block;margin-top:1em;font-weight:bold}</style></head>
<body>
<h1>Framework demo</h1>
<label>Name <input id="name" value="world"></label> <button id="go">Greet</button>
<output id="answer"></output>
<script>
const answer = document.getElementById('answer');
async function greet() {
  try {
    answer.textContent = await window.__SHELL_API__.core.invoke('greet', {name: document.getElementById('name').value});
  } catch (error) {
    answer.textContent = 'error: ' + error;
  }
}
document.getElementById('go').addEventListener('click', greet);
greet();
</script>
</body></html>
)html";

class DemoAssets : public framework::AssetTable {
public:
    std::optional<std::vector<std::uint8_t>> get(std::string_view key) const override {
        if (key != "/index.html")
            return std::nullopt;
        return std::vector<std::uint8_t>(kPage.begin(), kPage.end());
    }
    void for_each(
        const std::function<void(std::string_view, std::span<const std::uint8_t>)>& visit) const override {
        visit("/index.html", std::span(reinterpret_cast<const std::uint8_t*>(kPage.data()), kPage.size()));
    }
    framework::CspHashes csp_hashes(std::string_view) const override { return {}; }
};

framework::Context demo_context() {
    framework::Context context;
    context.config.product_name = "framework-demo";
    context.config.version = "0.1.0";
    context.config.identifier = "org.example.framework-demo";
    context.assets = std::make_unique<DemoAssets>();
    context.page_api_scripts = {framework::page_api_script()};
    auto& access = context.permissions.access;
    access.has_app_manifest = true;
    // Only the embedded page, only in the window "main".
    framework::acl::ExecutionContext local{
        std::nullopt, {MUST(framework::acl::Glob::compile("main"))}, {}, std::nullopt};
    access.allowed["greet"] = {local};
    return context;
}

}  // namespace

int main() {
    framework::Builder builder;
    builder.invoke_handler([](framework::InvokeRequest&& request) {
        if (request.command() != "greet")
            return false;
        auto name = request.required_string("name");
        if (name.is_error())
            request.responder().reject(name.error().text());
        else
            request.responder().resolve("Hello, " + name.value() + ", from native code.");
        return true;
    });
    builder.setup([](framework::App& app) -> base::ErrorOr<void> {
        framework::WindowSettings settings;
        settings.label = "main";
        settings.url = framework::local_url("index.html");
        settings.title = "framework demo";
        settings.inner_size = framework::LogicalSize{640, 400};
        TRY(app.build_window(std::move(settings)));
        return {};
    });
    auto code = builder.run(demo_context());
    if (code.is_error()) {
        std::fprintf(stderr, "framework-demo: %s\n", code.error().text().c_str());
        return 1;
    }
    return code.value();
}
