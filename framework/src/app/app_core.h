// Private state of a running application, shared by the framework's .cpp files.
#pragma once

#include "main_thread.h"

#include <base/gobject.h>
#include <framework/acl.h>
#include <framework/app.h>
#include <framework/invoke.h>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <typeindex>
#include <vector>

namespace framework::detail {

using Clock = std::chrono::steady_clock;

struct AppCore;

// A value as the pages get it: compact, with text that is not valid UTF-8
// mended rather than thrown on.
template <typename Json>
std::string json_text(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// One page call whose answer is still owed. The scheme request itself stays in
// AppCore::pending (main thread only); this is what a Responder holds.
struct PendingCall {
    std::weak_ptr<AppCore> app;
    std::uint64_t id = 0;
    std::string command;
    // Set when the invoke handler declined the call: an unanswered drop then
    // answers "not found" instead of "no answer".
    std::atomic<bool> unserved{false};
    // Set by the one thread that holds the responder, before the answer.
    std::function<void()> after_answer;
};

struct WindowCore {
    std::weak_ptr<AppCore> app;
    std::string label;
    // Main thread only. Null once the window is destroyed.
    GtkWindow* window = nullptr;
    WebKitWebView* webview = nullptr;
    GdkWindowState state = GdkWindowState(0);
    // The inner size last asked for, until the next centring: GTK reports a
    // new size only once the window manager has applied it.
    std::optional<std::pair<int, int>> requested_size;
    std::pair<int, int> min_size{0, 0};
    std::vector<std::function<void(const WindowEvent&)>> listeners;
};

// Event delivery to one frame of one webview: the events it listens to, the
// events queued since its last poll, and its held poll.
struct FrameChannel {
    WebKitWebView* webview = nullptr;  // identity only; never dereferenced off the main thread
    std::string webview_label;
    std::map<std::uint64_t, std::string> handlers;  // page handler id -> event name
    std::deque<std::string> queue;                  // each event as JSON text, ready for a batch
    std::optional<Responder> held;
    Clock::time_point held_since;
    Clock::time_point last_seen;
};

// What the invoke channel learnt about a call besides the InvokeRequest.
struct CallSite {
    WebKitWebView* webview = nullptr;
    std::string frame;
};

using CoreCommand = std::function<base::ErrorOr<nlohmann::json>(AppCore&, InvokeRequest&, const CallSite&)>;

struct CommandSet {
    std::string area;
    std::map<std::string, CoreCommand, std::less<>> commands;
};

struct AppCore : std::enable_shared_from_this<AppCore> {
    Context context;
    Builder::InvokeHandler invoke_handler;
    Builder::Setup setup;
    std::vector<CommandSet> command_sets;  // in registration order

    mutable std::mutex mutex;  // guards state, windows, exit_code, native listeners
    std::map<std::type_index, std::shared_ptr<void>> state;
    std::map<std::string, std::shared_ptr<WindowCore>, std::less<>> windows;
    int exit_code = 0;
    bool exit_requested = false;
    bool running = false;
    std::map<std::uint64_t, std::pair<std::string, std::function<void(const nlohmann::json&)>>>
        native_listeners;
    std::uint64_t next_listener = 1;

    // Main thread only: calls awaiting an answer, from either transport.
    struct Pending {
        base::GObjectRef<WebKitURISchemeRequest> request;  // the scheme path
        WebKitScriptMessageReply* reply = nullptr;         // owned reference; the reply path
        base::GObjectRef<JSCContext> js;                   // makes the reply's value
        WebKitWebView* webview = nullptr;
        std::string origin;
    };
    std::map<std::uint64_t, Pending> pending;
    std::uint64_t next_call = 1;
    std::unique_ptr<acl::Admission> admission;  // main thread only; made on first use

    std::mutex events_mutex;                     // guards frames
    std::map<std::string, FrameChannel> frames;  // by frame id

    App handle() { return App(shared_from_this()); }
    static Window window_handle(std::shared_ptr<WindowCore> core) { return Window(std::move(core)); }
    std::shared_ptr<WindowCore> find_window(WebKitWebView* webview);

    // ---- windows (window.cpp) ----
    base::ErrorOr<Window> build_window_on_main(WindowSettings settings);
    void window_destroyed(const std::shared_ptr<WindowCore>& window);

    // ---- invoke channel (ipc.cpp) ----
    void handle_invoke(WebKitURISchemeRequest* request);
    // A call from the bridge's script message handler of `window`.
    void handle_invoke_message(const std::shared_ptr<WindowCore>& window, JSCValue* message,
                               WebKitScriptMessageReply* reply);
    // Past the transport: admission, the body's checks and dispatch.
    struct Arrival;
    std::optional<Responder> admit_arrival(Arrival& arrival, Pending entry);
    void deliver(Arrival arrival, Responder responder, BodyBuffer body);
    void finish_pending(std::uint64_t id, int status, std::string body, std::function<void()> after_answer);
    void fail_pending_of(WebKitWebView* webview);
    void fail_all_pending();
    Responder make_responder(std::string command, std::uint64_t id);
    InvokeRequest make_request(std::string command, Payload payload, Window window, std::string webview_label,
                               std::string origin, Responder responder, BodyBuffer json_text = {});
    // The admission check of the command access table; refused calls fail
    // with "Command NAME not allowed by ACL".
    base::ErrorOr<void> admit(std::string_view command, std::string_view window_label,
                              std::string_view webview_label, const std::string& origin);
    const acl::Admission& admission_of_callers();
    // Routes an admitted call to its core command set or the invoke handler.
    void dispatch(InvokeRequest request, const CallSite& site);

    // ---- events (events.cpp) ----
    base::ErrorOr<void> emit_filtered(std::string_view target, std::string_view event,
                                      const nlohmann::ordered_json& payload);
    base::ErrorOr<nlohmann::json> listen_frame(const CallSite& site, const std::string& webview_label,
                                               std::string event, std::uint64_t handler);
    void unlisten_frame(const CallSite& site, std::uint64_t handler);
    void poll_frame(const CallSite& site, Responder responder);
    void expire_frames();
    void drop_frames_of(WebKitWebView* webview);
    void drop_all_frames();

    // ---- core command sets (core_commands.cpp) ----
    void register_core_command_sets();
};

// The process's web context and the application whose schemes it serves.
WebKitWebContext* web_context();
AppCore* current_app();

// Implemented in local_scheme.cpp.
void serve_local_asset(AppCore& app, WebKitURISchemeRequest* request);

// The framework's isolated-world bridge script (framework/js/bridge.js).
std::string_view bridge_script();
inline constexpr const char* kBridgeWorld = "__shell_bridge__";
// The bridge's script message handler, registered in the bridge's world only.
inline constexpr const char* kInvokeHandler = "__shell_invoke__";
// The invoke scheme's name: "ipc-" and 32 random hex digits, drawn once per
// process. Only the bridges of documents that may call something learn it.
const std::string& invoke_scheme();
// The bridge asks for the invoke scheme's name by this command.
inline constexpr std::string_view kSchemeGrantCommand = "plugin:__bridge__|scheme";
inline constexpr std::string_view kPollCommand = "plugin:__events__|poll";

}  // namespace framework::detail
