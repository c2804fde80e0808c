// Start-up cost of the application context and the rate of admission checks
// on the real command access table.
#include "context/app_context.h"
#include "context/asset_table.h"

#include <corvane/deployment.h>
#include <framework/acl.h>
#include <framework/url.h>

#include <benchmark/benchmark.h>

#include <string>

namespace {

void BM_BuildAppContext(benchmark::State& state) {
    for (auto _ : state) {
        framework::Context context =
            corvane::context::build_app_context(corvane::context::make_asset_table());
        benchmark::DoNotOptimize(context);
    }
}
BENCHMARK(BM_BuildAppContext)->Unit(benchmark::kMicrosecond);

struct Call {
    std::string command;
    std::string window;
    framework::Url document;
};

void BM_AdmissionOnRealTable(benchmark::State& state) {
    const framework::Context context =
        corvane::context::build_app_context(corvane::context::make_asset_table());
    const std::string platform(corvane::deployment::kPlatformOrigin);
    const std::string domain(corvane::deployment::kMakerDomain);
    auto url = [](const std::string& text) { return MUST(framework::parse_url(text)); };
    // A mix the program sees: admitted own and framework commands, a refused
    // command, a refused window and a foreign origin.
    const Call calls[] = {
        {"corvane_update_chunk", "main", url(platform + "/app/analytics?standalone=1")},
        {"plugin:event|listen", "main", url(platform + "/app/analytics")},
        {"tts_speak", "corvane-battle-3", url("https://a.b." + domain + "/")},
        {"plugin:window|set_size", "main", url(platform + "/")},
        {"corvane_app_ready", "corvane-game", url(platform + "/")},
        {"plugin:window|title", "main", url("https://example.org/")},
    };
    std::size_t i = 0;
    for (auto _ : state) {
        const Call& call = calls[i++ % std::size(calls)];
        framework::acl::Caller caller{call.window, call.window, false, &call.document};
        auto result = framework::acl::check(context.permissions.access, call.command, caller);
        benchmark::DoNotOptimize(result);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AdmissionOnRealTable);

}  // namespace

BENCHMARK_MAIN();
