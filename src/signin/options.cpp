#include "signin/options.h"

#include <keyloft/lock.h>
#include <keyloft/operations.h>
#include <keyloft/storage.h>

#include <algorithm>
#include <cstdio>

#include "signin/result_streams.h"

namespace corvane::signin {
namespace {

constexpr int kSignoutFailedStatus = 2;

bool has_argument(std::span<const std::string> arguments, std::string_view wanted) {
    return std::ranges::any_of(arguments, [&](const std::string& argument) { return argument == wanted; });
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

    prepare_result_streams();

    keyloft::SigninConfig config = keyloft::SigninConfig::create(keyloft::signin_dir());
    return state ? run_state_query(config) : run_signout(config);
}

}  // namespace corvane::signin
