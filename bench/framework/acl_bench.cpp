// The admission check as every page command meets it: a table of 112 rows
// built like the application's (four execution contexts each, three window
// globs), and a hit, a miss on the name, on the origin and on the window.
// Each case runs in 50 repetitions; read the median and the p99 of the
// repetitions' time per check (the "_median" and "_p99" rows). Beside them,
// URL patterns with a modifier against page addresses of growing length.
#include <framework/acl.h>

#include <benchmark/benchmark.h>
#include <corvane/deployment.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace acl = framework::acl;

namespace {

// Maps each command name to a row of four execution contexts. Patterns and globs are compiled
// afresh for each row, so the table holds 448 contexts with 336 URL patterns and 1344 globs of
// their own.
acl::CommandAccessTable build_table() {
    const std::string platform(corvane::deployment::kPlatformOrigin);
    const std::string second(corvane::deployment::kSecondServiceOrigin);
    const std::string subdomains = "https://*." + std::string(corvane::deployment::kMakerDomain);
    acl::CommandAccessTable table;
    table.has_app_manifest = true;
    // A null `remote` leaves the context without a URL pattern; the other three contexts of a row
    // each get one. A pattern or glob that does not compile aborts the run through MUST.
    auto context = [](const std::string* remote) {
        acl::ExecutionContext result;
        if (remote)
            result.remote = MUST(acl::UrlPattern::compile(*remote));
        for (auto* window : {"main", "corvane-battle-*", "private-*"})
            result.windows.push_back(MUST(acl::Glob::compile(window)));
        return result;
    };
    // The order of the contexts is the same in each row: no pattern, platform, second service,
    // subdomains. Adding a name twice would lengthen its row to eight contexts instead of making a
    // new row.
    auto add = [&](const std::string& name) {
        auto& row = table.allowed[name];
        row.push_back(context(nullptr));
        row.push_back(context(&platform));
        row.push_back(context(&second));
        row.push_back(context(&subdomains));
    };
    for (auto* name : {"corvane_app_ready",
                       "corvane_gate_open",
                       "corvane_gate_show",
                       "corvane_open_app_window",
                       "corvane_open_window",
                       "corvane_signin_forget",
                       "corvane_signin_forget_here",
                       "corvane_signin_mint",
                       "corvane_signin_share",
                       "corvane_signin_state",
                       "corvane_update_begin",
                       "corvane_update_chunk",
                       "corvane_update_install",
                       "corvane_window_ctl",
                       "kestrin_devtools",
                       "kestrin_private_window",
                       "kestrin_set_options",
                       "tts_available",
                       "tts_speak",
                       "tts_stop"})
        add(name);
    // Builds the full command name that callers send: area("event", {"emit"}) adds
    // "plugin:event|emit".
    auto area = [&](const char* prefix, std::initializer_list<const char*> names) {
        for (auto* name : names)
            add(std::string("plugin:") + prefix + "|" + name);
    };
    area("app", {"bundle_type", "identifier", "name", "register_listener", "remove_listener",
                 "supports_multiple_windows", "framework_version", "version"});
    area("event", {"emit", "emit_to", "listen", "unlisten"});
    area("image", {"from_bytes", "from_path", "new", "rgba", "size"});
    area("menu", {"append",
                  "create_default",
                  "get",
                  "insert",
                  "is_checked",
                  "is_enabled",
                  "items",
                  "new",
                  "popup",
                  "prepend",
                  "remove",
                  "remove_at",
                  "set_accelerator",
                  "set_as_app_menu",
                  "set_as_help_menu_for_nsapp",
                  "set_as_window_menu",
                  "set_as_windows_menu_for_nsapp",
                  "set_checked",
                  "set_enabled",
                  "set_icon",
                  "set_text",
                  "text"});
    area("path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
                  "resolve_directory"});
    area("resources", {"close"});
    area("tray", {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template",
                  "set_icon_with_as_template", "set_menu", "set_show_menu_on_left_click", "set_temp_dir_path",
                  "set_title", "set_tooltip", "set_visible"});
    area("webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"});
    area("window", {"activity_name",      "available_monitors", "current_monitor", "cursor_position",
                    "get_all_windows",    "inner_position",     "inner_size",      "internal_toggle_maximize",
                    "is_always_on_top",   "is_closable",        "is_decorated",    "is_enabled",
                    "is_focused",         "is_fullscreen",      "is_maximizable",  "is_maximized",
                    "is_minimizable",     "is_minimized",       "is_resizable",    "is_visible",
                    "monitor_from_point", "outer_position",     "outer_size",      "primary_monitor",
                    "scale_factor",       "scene_identifier",   "theme",           "title"});
    // 20 plain names and 92 plugin names make 112. A name dropped or listed twice changes the
    // count and stops the run, so times are not taken on a table of another size.
    if (table.allowed.size() != 112)
        base::fatal("the benchmark table must have 112 rows");
    return table;
}

// Checks the outcome once before timing it, so that a case named a hit or a miss really measures
// one.
void run_check(benchmark::State& state, const char* command, const char* window, const std::string& document,
               bool expect_admitted) {
    // Built on the first call and shared by all cases and repetitions, outside the timed loop.
    static const acl::CommandAccessTable table = build_table();
    // Parsed before the loop to keep parsing out of the measured time. The caller below holds a
    // pointer to it, so it must live as long as the checks run.
    auto url = MUST(framework::parse_url(document));
    acl::Caller caller{.window_label = window, .webview_label = window, .document = &url};
    // Equal means wrong: an error where admission was expected (true, true), or admission where a
    // refusal was expected (false, false). After SkipWithError the loop below does not run.
    if (acl::check(table, command, caller).is_error() == expect_admitted)
        state.SkipWithError("unexpected check result");
    for (auto _ : state) {
        // The result is made and destroyed within the iteration, so a refusal's time includes the
        // cost of its error.
        auto result = acl::check(table, command, caller);
        benchmark::DoNotOptimize(result);
    }
}

const std::string kPlatform(corvane::deployment::kPlatformOrigin);
const std::string kMaker(corvane::deployment::kMakerDomain);

void BM_CheckHit(benchmark::State& state) {
    run_check(state, "corvane_signin_state", "main", kPlatform + "/app/analytics?standalone=1&sv=1.0.2.15",
              true);
}
// Aims at the last entries of both lists: the subdomain pattern is the row's fourth context and
// "private-*" its third glob. The host has two labels before the domain, which the wildcard is
// expected to cover.
void BM_CheckHitThroughSubdomainContext(benchmark::State& state) {
    run_check(state, "plugin:window|title", "private-x", "https://deep.sub." + kMaker + "/a/b?c#d", true);
}
// "set_size" is not among the window names in build_table, so no row exists, though the page and
// the window would both fit.
void BM_CheckMissOnName(benchmark::State& state) {
    run_check(state, "plugin:window|set_size", "main", kPlatform + "/app/analytics", false);
}
// The name has a row and "main" fits its globs, so only the page's address can cause the refusal.
void BM_CheckMissOnOrigin(benchmark::State& state) {
    run_check(state, "corvane_signin_state", "main", "https://other.example.test/app/analytics", false);
}
// "corvane-game" shares just the start of "corvane-battle-*" and fits none of the three globs,
// while the name and the page would pass.
void BM_CheckMissOnWindow(benchmark::State& state) {
    run_check(state, "corvane_signin_state", "corvane-game", kPlatform + "/app/analytics", false);
}

// Patterns with a modifier, matched against page addresses of growing length:
// the time grows with the length, not with its power.
void BM_PatternWithModifier(benchmark::State& state, const char* pattern_text) {
    auto pattern = MUST(acl::UrlPattern::compile(pattern_text));
    // The path is one "a" plus as many more as the argument says: 24 gives 25 letters in a single
    // segment.
    auto url = MUST(framework::parse_url("https://e.test/a" + std::string(state.range(0), 'a')));
    for (auto _ : state) {
        bool matched = pattern.matches(url);
        benchmark::DoNotOptimize(matched);
    }
    // N is the argument, not the full address, which is 16 characters longer. Complexity() below
    // fits the times against it.
    state.SetComplexityN(state.range(0));
}
// The path has no "b", so the pattern's last letter finds nothing to match. The lengths run 24,
// 64, 512, 4096, 32768 and 204800: both ends plus the powers of 8 between them.
BENCHMARK_CAPTURE(BM_PatternWithModifier, one_or_more, "https://e.test/a:p+b")
    ->RangeMultiplier(8)
    ->Range(24, 200 * 1024)
    ->Complexity();
BENCHMARK_CAPTURE(BM_PatternWithModifier, zero_or_more, "https://e.test/:p*")
    ->RangeMultiplier(8)
    ->Range(24, 200 * 1024)
    ->Complexity();

// Nearest-rank percentile, which needs at least one value. For 50 repetitions the rank is
// ceil(49.5) = 50, so the result is sorted[49], the slowest repetition.
double p99(const std::vector<double>& values) {
    std::vector<double> sorted = values;
    std::sort(sorted.begin(), sorted.end());
    auto rank = static_cast<std::size_t>(std::ceil(0.99 * static_cast<double>(sorted.size())));
    return sorted[std::max<std::size_t>(rank, 1) - 1];
}

// Each repetition runs for at least 0.02 s, about one second per case in all. p99 receives one
// mean time per repetition, so it shows the spread between repetitions, not between single checks.
void repeated(benchmark::internal::Benchmark* benchmark) {
    benchmark->Repetitions(50)->MinTime(0.02)->ReportAggregatesOnly(true)->ComputeStatistics("p99", p99);
}

}  // namespace

// Apply passes the registered case to `repeated`, which gives the five admission cases the same
// settings; the pattern cases above do not go through it.
BENCHMARK(BM_CheckHit)->Apply(repeated);
BENCHMARK(BM_CheckHitThroughSubdomainContext)->Apply(repeated);
BENCHMARK(BM_CheckMissOnName)->Apply(repeated);
BENCHMARK(BM_CheckMissOnOrigin)->Apply(repeated);
BENCHMARK(BM_CheckMissOnWindow)->Apply(repeated);
