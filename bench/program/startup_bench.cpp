// Start-up of the whole program against a bare WebKitGTK window: wall time
// from spawning the process to the page's load event (the page reports it to
// the platform stand-in), and the resident memory of the whole process tree
// (the program and its WebKit processes) at that moment. Both load the same
// page from the same server, interleaved, in the same run.
#include "program_fixture.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using namespace corvane::e2e;

struct Sample {
    double milliseconds = 0;
    double rss_mib = 0;
};

struct Contender {
    const char* name;
    ProgramOptions options;
};

std::optional<Sample> measure(PlatformStub& platform, const Contender& contender) {
    platform.clear_reports();
    const auto started = std::chrono::steady_clock::now();
    auto program = Program::start(contender.options);
    if (program.is_error()) {
        std::fprintf(stderr, "%s: %s\n", contender.name, program.error().text().c_str());
        return std::nullopt;
    }
    if (!poll_until([&] { return platform.report("loaded").has_value(); }, 60s, 1ms)) {
        std::fprintf(stderr, "%s: the page never loaded\n%s", contender.name,
                     program.value()->standard_error().c_str());
        return std::nullopt;
    }
    const auto loaded = std::chrono::steady_clock::now();
    Sample sample;
    sample.milliseconds = std::chrono::duration<double, std::milli>(loaded - started).count();
    sample.rss_mib = static_cast<double>(program.value()->tree_rss_bytes()) / (1024.0 * 1024.0);
    program.value()->stop();
    return sample;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    auto platform = PlatformStub::start();
    if (platform.is_error()) {
        std::fprintf(stderr, "platform stand-in: %s (run inside tests/harness/sandbox --network --display)\n",
                     platform.error().text().c_str());
        return 1;
    }
    platform.value()->serve(
        "/app/analytics", PlatformStub::page("addEventListener('load', () => __cvReport({loaded: true}));",
                                             "<h1>Analytics</h1><p>The platform stand-in's panel page.</p>"));

    const std::map<std::string, std::optional<std::string>> locale{
        {"LANG", "en_US.UTF-8"}, {"LC_ALL", std::nullopt}, {"LANGUAGE", std::nullopt}};
    // The program sets its two WebKit defaults itself; the bare window gets
    // the same values from outside, so both run the same WebKit set-up.
    Contender program{"corvane-analytics", {}};
    program.options.environment = locale;
    program.options.environment["WEBKIT_DISABLE_DMABUF_RENDERER"] = std::nullopt;
    program.options.environment["WEBKIT_DISABLE_COMPOSITING_MODE"] = std::nullopt;
    Contender bare{"bare WebKitGTK window", {}};
    bare.options.executable = CORVANE_BARE_WEBVIEW;
    bare.options.arguments = {builtin_start_address()};
    bare.options.environment = locale;
    bare.options.environment["WEBKIT_DISABLE_DMABUF_RENDERER"] = "1";
    bare.options.environment["WEBKIT_DISABLE_COMPOSITING_MODE"] = "1";

    // One discarded round warms the file cache for both.
    for (const Contender* contender : {&program, &bare})
        if (!measure(*platform.value(), *contender))
            return 1;

    std::vector<double> times[2], memory[2];
    for (int run = 0; run < runs; ++run) {
        int index = 0;
        for (const Contender* contender : {&program, &bare}) {
            auto sample = measure(*platform.value(), *contender);
            if (!sample)
                return 1;
            times[index].push_back(sample->milliseconds);
            memory[index].push_back(sample->rss_mib);
            ++index;
        }
    }

    std::printf("%d runs each, process start to the page's load event, whole process tree RSS at load\n",
                runs);
    std::printf("%-24s %12s %12s %16s\n", "", "median ms", "min ms", "median RSS MiB");
    const char* names[2] = {program.name, bare.name};
    for (int i = 0; i < 2; ++i)
        std::printf("%-24s %12.1f %12.1f %16.1f\n", names[i], median(times[i]),
                    *std::min_element(times[i].begin(), times[i].end()), median(memory[i]));
    std::printf("ratio program / bare: time %.2f, RSS %.2f\n", median(times[0]) / median(times[1]),
                median(memory[0]) / median(memory[1]));
    return 0;
}
