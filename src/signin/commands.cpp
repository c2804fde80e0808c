#include "signin/commands.h"

#include "signin/switch.h"
#include "signin/watch.h"

#include "shell/start_address.h"

#include <keyloft/lock.h>
#include <keyloft/operations.h>
#include <keyloft/storage.h>

namespace corvane::signin {
namespace {

using Json = nlohmann::json;
using Reply = base::ErrorOr<Json>;
namespace runtime = framework::runtime;

constexpr std::string_view kWorkerFailed = "worker";

base::Error failure(std::string_view text) {
    return base::Error::from_string(std::string(text));
}

// An operation's outcome as the page sees it; the operation has logged it.
template <typename T>
Reply reply_of(base::ErrorOr<base::ErrorOr<T, keyloft::SigninError>> finished) {
    if (finished.is_error())
        return failure(kWorkerFailed);
    auto outcome = finished.release_value();
    if (outcome.is_error())
        return failure(outcome.error().code_text());
    if constexpr (std::is_void_v<T>)
        return Json(true);
    else
        return Json(outcome.value());
}

// The forget of both forget commands: whether a record was removed.
runtime::Task<Reply> forget_shared() {
    if (!shared_signin_enabled())
        co_return Json(false);
    auto job = runtime::blocking([dir = keyloft::signin_dir()] { return keyloft::forget_blocking(dir); });
    auto finished = co_await job;
    co_return reply_of(std::move(finished));
}

}  // namespace

Json signin_state() {
    bool signed_in = false;
    if (shared_signin_enabled()) {
        keyloft::SigninConfig config = keyloft::SigninConfig::create(keyloft::signin_dir());
        auto record = keyloft::read_record(config.names);
        signed_in = !record.is_error() && record.value().has_value();
    }
    return Json{{"signed_in", signed_in}};
}

runtime::Task<Reply> signin_mint(std::string access) {
    if (!shared_signin_enabled())
        co_return Json(false);
    auto job = runtime::blocking([dir = keyloft::signin_dir(), access = std::move(access)]() mutable {
        return keyloft::mint_blocking(dir, std::move(access));
    });
    auto finished = co_await job;
    co_return reply_of(std::move(finished));
}

runtime::Task<Reply> signin_share(std::string ticket) {
    if (!shared_signin_enabled())
        co_return Json(false);
    auto job = runtime::blocking([dir = keyloft::signin_dir(), ticket = std::move(ticket)]() mutable {
        return keyloft::adopt_blocking(dir, std::move(ticket));
    });
    auto finished = co_await job;
    co_return reply_of(std::move(finished));
}

runtime::Task<Reply> signin_forget() {
    auto forgotten = forget_shared();
    co_return co_await forgotten;
}

runtime::Task<Reply> signin_forget_here(framework::Window window) {
    auto forgotten = forget_shared();
    Reply removed = co_await forgotten;
    if (removed.is_error())
        co_return removed;

    // This sign-out is this page's own: the watch must not act on it again.
    store_last_seen(keyloft::read_signed_out_at(keyloft::signin_dir()));
    keyloft::signin_log("forget: this app clears its cookies now");
    // Failures of clearing and of loading leave the reply as it is.
    (void)clear_and_load(window, shell::builtin_start_address());
    co_return removed;
}

}  // namespace corvane::signin
