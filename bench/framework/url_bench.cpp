// Throughput of the WHATWG URL parser on the addresses the program sees most:
// absolute https addresses, a relative reference, an IDNA host, IPv6, and
// the whole web-platform-tests input set. Google Benchmark; links
// framework_url and benchmark::benchmark_main, e.g.
//   add_executable(url_bench framework/url_bench.cpp)
//   target_link_libraries(url_bench PRIVATE framework_url benchmark::benchmark_main)
#include <framework/url.h>

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

void parse_one(benchmark::State& state, const char* input) {
    for (auto _ : state) {
        auto url = framework::parse_url(input);
        benchmark::DoNotOptimize(url);
    }
}

BENCHMARK_CAPTURE(parse_one, platform_https, "https://app.corvane.test/panel/index.html?tab=2#top");
BENCHMARK_CAPTURE(parse_one, upper_case_default_port, "HTTPS://APP.Corvane.TEST:443/x");
BENCHMARK_CAPTURE(parse_one, dot_segments, "https://app.corvane.test/a/./b/../c/%2e%2E/d");
BENCHMARK_CAPTURE(parse_one, idna_host, "https://m\xC3\xBCnchen.example/");
BENCHMARK_CAPTURE(parse_one, ipv6_host, "http://[2001:db8::1]:8080/");
BENCHMARK_CAPTURE(parse_one, ipv4_host, "http://0x7f.0.0.1/");
BENCHMARK_CAPTURE(parse_one, opaque_path, "data:text/plain,hello");

void parse_relative(benchmark::State& state) {
    auto base = framework::parse_url("https://app.corvane.test/a/b/c?q").release_value();
    for (auto _ : state) {
        auto url = framework::parse_url("../d/e?x#y", &base);
        benchmark::DoNotOptimize(url);
    }
}
BENCHMARK(parse_relative);

void serialize_and_origin(benchmark::State& state) {
    auto url = framework::parse_url("https://user:pw@app.corvane.test:8443/a/b?q#f").release_value();
    for (auto _ : state) {
        std::string href = url.serialize();
        std::string origin = url.origin();
        benchmark::DoNotOptimize(href);
        benchmark::DoNotOptimize(origin);
    }
}
BENCHMARK(serialize_and_origin);

void parse_host_only(benchmark::State& state) {
    for (auto _ : state) {
        auto host = framework::parse_host("Play.APP.corvane.test");
        benchmark::DoNotOptimize(host);
    }
}
BENCHMARK(parse_host_only);

}  // namespace
