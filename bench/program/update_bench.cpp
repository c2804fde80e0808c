// Taking in an installer: a 64 MiB file handed over by the platform page in
// base64 chunks of 1 MiB of text (768 KiB of bytes; the last one shorter),
// next to the same chunks sent to a command that ignores them
// (plugin:app|version, the bare cost of the invoke channel), and next to
// `base64 -d` writing the same bytes from one file. Interleaved, same run,
// wall time; medians. Run in the sandbox:
//   tests/harness/sandbox --network --display -- update_bench [runs]
#include "commands_page_driver.h"

#include <base64_encode.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace corvane::e2e;
namespace fs = std::filesystem;

constexpr std::size_t kInstallerBytes = 64u << 20;
constexpr std::size_t kChunkText = 1u << 20;
constexpr std::size_t kChunkBytes = kChunkText / 4 * 3;

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The page sends `full` copies of chunk a, then chunk b, to `command`; it
// answers the wall time in milliseconds and the last answer.
std::string send_script(std::string_view command, std::size_t full, bool begin) {
    std::string script = R"js(
  if (!window.__chunks) {
    const get = async (p) => (await fetch(p, {cache: 'no-store'})).text();
    window.__chunks = {a: await get('/bench/a'), b: await get('/bench/b')};
  }
  const {a, b} = window.__chunks;
  const started = performance.now();
)js";
    if (begin)
        script += "  await invoke('corvane_update_begin', {filename: 'bench.AppImage', total: " +
                  std::to_string(kInstallerBytes) + "});\n";
    script += "  let last;\n  for (let i = 0; i < " + std::to_string(full) + "; i++) last = await invoke('" +
              std::string(command) + "', {data: a});\n";
    script += "  last = await invoke('" + std::string(command) + "', {data: b});\n";
    script += "  return {ms: performance.now() - started, last};\n";
    return script;
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    auto platform = PlatformStub::start();
    if (platform.is_error()) {
        std::fprintf(stderr, "platform stand-in: %s (run inside tests/harness/sandbox --network --display)\n",
                     platform.error().text().c_str());
        return 1;
    }
    char pattern[] = "/tmp/corvane-update-bench.XXXXXX";
    if (!mkdtemp(pattern)) {
        std::perror("mkdtemp");
        return 1;
    }
    const fs::path work = pattern;

    // Pseudo-random bytes, so that nothing compresses or repeats within a chunk.
    std::string chunk(kChunkBytes, '\0');
    std::mt19937_64 random(14);
    for (auto& byte : chunk)
        byte = static_cast<char>(random());
    const std::size_t full = kInstallerBytes / kChunkBytes;
    const std::string text_a = corvane::test::base64_encode(chunk);
    const std::string text_b =
        corvane::test::base64_encode(std::string_view(chunk).substr(0, kInstallerBytes - full * kChunkBytes));
    platform.value()->serve("/app/analytics", PageDriver::page_html());
    platform.value()->serve("/bench/a", text_a);
    platform.value()->serve("/bench/b", text_b);
    {
        std::ofstream all(work / "installer.b64", std::ios::binary);
        for (std::size_t i = 0; i < full; ++i)
            all << text_a;
        all << text_b;
    }

    ProgramOptions options;
    options.environment = {{"CORVANE_SHARED_SIGNIN", "0"}, {"TMPDIR", work.string()}};
    auto program = Program::start(options);
    if (program.is_error() || platform.value()->wait_for_report("main:href").is_error()) {
        std::fprintf(stderr, "the program did not start\n");
        return 1;
    }
    PageDriver driver(*platform.value());

    std::vector<double> ingest, transport, decoder;
    for (int run = 0; run < runs; ++run) {
        auto noop = driver.run("main", send_script("plugin:app|version", full, false), 300s);
        auto taken = driver.run("main", send_script("corvane_update_chunk", full, true), 300s);
        if (noop.is_error() || taken.is_error() || !noop.value().ok || !taken.value().ok) {
            std::fprintf(stderr, "a run failed: %s %s\n", noop.is_error() ? noop.error().text().c_str() : "",
                         taken.is_error() ? taken.error().text().c_str() : taken.value().error.c_str());
            return 1;
        }
        if (taken.value().value["last"] != kInstallerBytes ||
            fs::file_size(work / "corvane-update/bench.AppImage") != kInstallerBytes) {
            std::fprintf(stderr, "the installer did not arrive whole\n");
            return 1;
        }
        ingest.push_back(taken.value().value["ms"].get<double>());
        transport.push_back(noop.value().value["ms"].get<double>());

        const std::string command = "base64 -d <'" + (work / "installer.b64").string() + "' >'" +
                                    (work / "decoded.bin").string() + "'";
        const auto started = std::chrono::steady_clock::now();
        if (std::system(command.c_str()) != 0 || fs::file_size(work / "decoded.bin") != kInstallerBytes) {
            std::fprintf(stderr, "base64 -d failed\n");
            return 1;
        }
        decoder.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count());
    }
    program.value()->stop();
    std::error_code ignored;
    fs::remove_all(work, ignored);

    std::printf("%d runs each, a 64 MiB installer in %zu chunks of 1 MiB base64 text, wall time\n", runs,
                full + 1);
    std::printf("%-34s %12s %12s\n", "", "median ms", "min ms");
    const std::pair<const char*, std::vector<double>*> rows[] = {
        {"ingestion (begin + chunks)", &ingest},
        {"no-op command, same chunks", &transport},
        {"base64 -d, same bytes", &decoder},
    };
    for (const auto& [name, values] : rows)
        std::printf("%-34s %12.1f %12.1f\n", name, median(*values),
                    *std::min_element(values->begin(), values->end()));
    std::printf("ratio ingestion/no-op-transport: %.2f\n", median(ingest) / median(transport));
    std::printf("ratio ingestion/base64-d: %.2f\n", median(ingest) / median(decoder));
    return 0;
}
