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

// One admission check on the program's own table: arg 0 an admitted call, 1 a
// command with no row, 2 a row whose origins the document does not match.
void BM_AdmissionOnRealTable(benchmark::State& state) {
    const framework::Context context =
        corvane::context::build_app_context(corvane::context::make_asset_table());
    const std::string platform(corvane::deployment::kPlatformOrigin);
    auto url = [](const std::string& text) { return MUST(framework::parse_url(text)); };
    const Call calls[] = {
        {"corvane_update_chunk", "main", url(platform + "/app/analytics?standalone=1")},
        {"plugin:window|set_size", "main", url(platform + "/app/analytics")},
        {"plugin:window|title", "main", url("https://example.org/")},
    };
    const Call& call = calls[state.range(0)];
    framework::acl::Caller caller{call.window, call.window, false, &call.document};
    for (auto _ : state) {
        auto result = framework::acl::check(context.permissions.access, call.command, caller);
        benchmark::DoNotOptimize(result);
    }
    state.SetItemsProcessed(state.iterations());
    state.SetLabel(state.range(0) == 0   ? "hit"
                   : state.range(0) == 1 ? "miss on the name"
                                         : "miss on the origin");
}
BENCHMARK(BM_AdmissionOnRealTable)->Arg(0)->Arg(1)->Arg(2);

}  // namespace

BENCHMARK_MAIN();
