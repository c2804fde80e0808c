// "--corvane-signin-state" with a record stored, against a bare program that
// links only libsecret and libcurl and does one Secret Service search: wall
// time from spawning to exit and peak resident memory, interleaved in the
// same run. Run inside tests/harness/sandbox --keyring.
#include <keyloft/record.h>
#include <keyloft/storage.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct Sample {
    double milliseconds = 0;
    double rss_mib = 0;
};

// Runs `argv` with its output discarded; the peak RSS is the child's own.
bool measure(const std::vector<std::string>& argv_text, Sample& sample) {
    const auto started = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        int null_fd = open("/dev/null", O_WRONLY);
        dup2(null_fd, 1);
        std::vector<char*> argv;
        for (const auto& a : argv_text)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (pid < 0 || wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return false;
    sample.milliseconds =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
    sample.rss_mib = double(usage.ru_maxrss) / 1024.0;
    return true;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    int runs = argc > 1 ? std::atoi(argv[1]) : 20;
    if (runs < 1)
        runs = 1;
    auto record = keyloft::SharedRecord::create("bench_user", "benchRefresh-0123456789abcdef");
    if (!record || keyloft::write_record(keyloft::signin_config_names(), record->to_json()).is_error()) {
        std::fprintf(stderr, "cannot store a record (run inside tests/harness/sandbox --keyring)\n");
        return 1;
    }
    const std::vector<std::string> contenders[] = {{CORVANE_PROGRAM, "--corvane-signin-state"},
                                                   {CORVANE_BARE_SECRET_SEARCH}};
    const char* names[] = {"options (--corvane-signin-state)", "bare libsecret + libcurl"};
    std::vector<double> times[2], rss[2];
    // One warm-up each, then interleaved.
    Sample sample;
    for (int i = 0; i < 2; ++i)
        if (!measure(contenders[i], sample)) {
            std::fprintf(stderr, "%s failed\n", names[i]);
            return 1;
        }
    for (int run = 0; run < runs; ++run) {
        for (int i = 0; i < 2; ++i) {
            if (!measure(contenders[i], sample)) {
                std::fprintf(stderr, "%s failed\n", names[i]);
                return 1;
            }
            times[i].push_back(sample.milliseconds);
            rss[i].push_back(sample.rss_mib);
        }
    }
    (void)keyloft::delete_record(keyloft::signin_config_names());

    std::printf("%d runs each, spawn to exit, peak RSS of the process\n", runs);
    std::printf("%-34s %12s %12s %16s\n", "", "median ms", "min ms", "median RSS MiB");
    for (int i = 0; i < 2; ++i)
        std::printf("%-34s %12.1f %12.1f %16.1f\n", names[i], median(times[i]),
                    *std::min_element(times[i].begin(), times[i].end()), median(rss[i]));
    std::printf("ratio options/bare: %.2f\n", median(times[0]) / median(times[1]));
    std::printf("ratio options-rss/bare-rss: %.2f\n", median(rss[0]) / median(rss[1]));
    return 0;
}
