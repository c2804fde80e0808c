#include "shell/dispatcher.h"

#include "shell/app_commands.h"
#include "shell/speech/tts.h"
#include "shell/update/update_commands.h"
#include "shell/window_commands.h"

#include <framework/runtime.h>
#include <signin/commands.h>

#include <algorithm>
#include <array>
#include <string_view>

namespace corvane::shell {
namespace {

using framework::InvokeRequest;
using Json = nlohmann::json;
using Result = base::ErrorOr<Json>;

// Reads its arguments and runs on the delivering thread.
using InlineBody = Result (*)(const InvokeRequest&);
// Reads its arguments and runs on the runtime's workers.
using TaskBody = framework::runtime::Task<Result> (*)(InvokeRequest&);

Result serve_tts_stop(const InvokeRequest&) {
    tts_stop();
    return Json();
}

Result serve_tts_speak(const InvokeRequest& request) {
    auto text = TRY(request.required_string("text"));
    auto lang = TRY(request.optional_string("lang"));
    auto rate = TRY(request.optional_number("rate"));
    std::optional<std::string_view> language;
    if (lang)
        language = *lang;
    TRY(tts_speak(text, language, rate));
    return Json();
}

Result serve_tts_available(const InvokeRequest&) {
    return Json(tts_available());
}

Result serve_gate(const InvokeRequest& request) {
    return gate_show(request);
}

Result serve_app_ready(const InvokeRequest& request) {
    return app_ready(request);
}

Result serve_open_app_window(const InvokeRequest& request) {
    auto url = TRY(request.required_string("url"));
    return open_app_window(url);
}

// The update commands' shared state, registered by the setup step.
base::ErrorOr<std::shared_ptr<UpdateSlot>> update_slot(const InvokeRequest& request) {
    auto slot = request.app().state<UpdateSlot>();
    if (!slot)
        return base::Error::from_string("state not managed: UpdateSlot");
    return slot;
}

Result serve_update_begin(const InvokeRequest& request) {
    auto filename = TRY(request.required_string("filename"));
    auto total = TRY(request.optional_u64("total"));
    auto slot = TRY(update_slot(request));
    return Json(TRY(update::update_begin(*slot, filename, total)));
}

Result serve_update_chunk(const InvokeRequest& request) {
    // A chunk can be megabytes: read the text where it lies rather than
    // through the copying reader, which still words every argument error.
    const std::string* data = nullptr;
    if (const auto* json = std::get_if<Json>(&request.payload()); json && json->is_object()) {
        auto it = json->find("data");
        if (it != json->end() && it->is_string())
            data = &it->get_ref<const std::string&>();
    }
    if (!data)
        return request.required_string("data").release_error();
    auto slot = TRY(update_slot(request));
    return Json(TRY(update::update_chunk(*slot, *data, request.app())));
}

Result serve_update_install(const InvokeRequest& request) {
    auto slot = TRY(update_slot(request));
    return Json(TRY(update::update_install(*slot, request.app(), update::deployment_verifier_settings())));
}

// The sign-in commands: the named argument first (its error comes before
// anything else), then the own-page test, then the body. Forget has no
// own-page test: any window the access table admits may sign out.
Result not_own_page() {
    return base::Error::from_string(std::string(signin::kNotOwnPage));
}

Result serve_signin_state(const InvokeRequest& request) {
    if (!is_own_page(request))
        return not_own_page();
    return signin::signin_state();
}

framework::runtime::Task<Result> serve_signin_mint(InvokeRequest& request) {
    auto access = request.required_string("access");
    if (access.is_error())
        co_return access.release_error();
    if (!is_own_page(request))
        co_return not_own_page();
    auto minted = signin::signin_mint(access.release_value());
    co_return co_await minted;
}

framework::runtime::Task<Result> serve_signin_share(InvokeRequest& request) {
    auto ticket = request.required_string("ticket");
    if (ticket.is_error())
        co_return ticket.release_error();
    if (!is_own_page(request))
        co_return not_own_page();
    auto adopted = signin::signin_share(ticket.release_value());
    co_return co_await adopted;
}

framework::runtime::Task<Result> serve_signin_forget(InvokeRequest&) {
    auto forgotten = signin::signin_forget();
    co_return co_await forgotten;
}

framework::runtime::Task<Result> serve_signin_forget_here(InvokeRequest& request) {
    if (!is_own_page(request))
        co_return not_own_page();
    auto forgotten = signin::signin_forget_here(request.window());
    co_return co_await forgotten;
}

struct Command {
    std::string_view name;
    // At most one is set; neither for a name that is declared but not served yet.
    InlineBody inline_body = nullptr;
    TaskBody task_body = nullptr;
};

// Sorted by name, for the binary search below.
constexpr std::array kCommands{
    Command{"corvane_app_ready", serve_app_ready},
    Command{"corvane_gate_open", serve_gate},
    Command{"corvane_gate_show", serve_gate},
    Command{"corvane_open_app_window", serve_open_app_window},
    Command{"corvane_open_window", nullptr, open_window_task},
    Command{"corvane_signin_forget", nullptr, serve_signin_forget},
    Command{"corvane_signin_forget_here", nullptr, serve_signin_forget_here},
    Command{"corvane_signin_mint", nullptr, serve_signin_mint},
    Command{"corvane_signin_share", nullptr, serve_signin_share},
    Command{"corvane_signin_state", serve_signin_state},
    Command{"corvane_update_begin", serve_update_begin},
    Command{"corvane_update_chunk", serve_update_chunk},
    Command{"corvane_update_install", serve_update_install},
    Command{"corvane_window_ctl", nullptr, window_ctl_task},
    Command{"tts_available", serve_tts_available},
    Command{"tts_speak", serve_tts_speak},
    Command{"tts_stop", serve_tts_stop},
};
static_assert(kCommands.size() == 17);
static_assert(std::ranges::is_sorted(kCommands, {}, &Command::name));
static_assert(std::ranges::none_of(kCommands, [](const Command& c) { return c.inline_body && c.task_body; }));

const Command* find_command(std::string_view name) {
    auto it = std::ranges::lower_bound(kCommands, name, {}, &Command::name);
    if (it == kCommands.end() || it->name != name)
        return nullptr;
    return &*it;
}

// Owns the request for the task's whole life, so the body may keep references
// into it across suspensions.
framework::runtime::Task<void> run_task(InvokeRequest request, TaskBody body) {
    auto work = body(request);
    Result result = co_await work;
    request.responder().respond(std::move(result));
}

}  // namespace

bool serves_command(std::string_view name) {
    const Command* command = find_command(name);
    return command && (command->inline_body || command->task_body);
}

bool dispatch_command(InvokeRequest&& request) {
    const Command* command = find_command(request.command());
    if (!command || (!command->inline_body && !command->task_body))
        return false;
    if (command->inline_body) {
        Result result = command->inline_body(request);
        request.responder().respond(std::move(result));
        return true;
    }
    framework::runtime::spawn(run_task(std::move(request), command->task_body));
    return true;
}

}  // namespace corvane::shell
