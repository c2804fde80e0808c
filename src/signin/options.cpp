#include "signin/options.h"

#include <keyloft/lock.h>
#include <keyloft/operations.h>
#include <keyloft/storage.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace corvane::signin {
namespace {

constexpr int kSignoutFailedStatus = 2;

bool has_argument(std::span<const std::string> arguments, std::string_view wanted) {
    return std::ranges::any_of(arguments, [&](const std::string& argument) { return argument == wanted; });
}

// A caller may start the process with a standard stream closed. The store's
// bus connection or the HTTP client would then be handed that descriptor,
// and the result line would go into their socket: the empty slot is filled
// with /dev/null first.
void fill_closed_stream(int fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF)
        return;
    int null_fd = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null_fd >= 0 && null_fd != fd) {
        dup2(null_fd, fd);
        close(null_fd);
    }
}

void print_line(std::FILE* stream, std::string_view line) {
    std::string text(line);
    text += '\n';
    // A stream that cannot be written is no failure of the work.
    (void)std::fwrite(text.data(), 1, text.size(), stream);
    (void)std::fflush(stream);
}

int run_state_query(const keyloft::SigninConfig& config) {
    auto record = keyloft::read_record(config.names);
    // A failing store reads as signed out.
    bool signed_in = !record.is_error() && record.value().has_value();
    print_line(stdout, signed_in ? "shared sign-in: signed in" : "shared sign-in: signed out");
    return 0;
}

int run_signout(const keyloft::SigninConfig& config) {
    auto outcome = keyloft::sign_out_everywhere(config);
    if (outcome.is_error()) {
        print_line(stderr, "shared sign-in: sign-out failed (" + outcome.error().code_text() + ")");
        return kSignoutFailedStatus;
    }
    print_line(stdout, outcome.value() ? "shared sign-in: signed out (record removed)"
                                       : "shared sign-in: signed out (no record)");
    return 0;
}

}  // namespace

std::optional<int> run_signin_options(std::span<const std::string> arguments) {
    bool signout = has_argument(arguments, kSignoutOption);
    bool state = has_argument(arguments, kStateOption);
    if (!signout && !state)
        return std::nullopt;

    // The process ends right after this step, so its signal disposition may
    // change: a closed pipe must not end it before it has done its work.
    std::signal(SIGPIPE, SIG_IGN);
    fill_closed_stream(STDOUT_FILENO);
    fill_closed_stream(STDERR_FILENO);

    keyloft::SigninConfig config = keyloft::SigninConfig::create(keyloft::signin_dir());
    return state ? run_state_query(config) : run_signout(config);
}

}  // namespace corvane::signin
