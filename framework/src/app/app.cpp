// The builder, the application handle and the event loop's life.
#include "app_core.h"

#include <sys/random.h>

#include <cstdio>
#include <cstdlib>

namespace framework {

using detail::AppCore;
using detail::MainThread;

// One leading slash is dropped because the base already ends in one: "/index.html" and
// "index.html" both give "://localhost/index.html" after the scheme. An empty path gives the root.
std::string local_url(std::string_view path) {
    std::string url = std::string(kLocalScheme) + "://localhost/";
    if (!path.empty() && path.front() == '/')
        path.remove_prefix(1);
    url += path;
    return url;
}

// The ranges are spelled out in ASCII, so the locale plays no part and the bytes of a non-ASCII
// character are refused. "file:saved-1" passes; "file saved" fails on the space.
base::ErrorOr<void> check_event_name(std::string_view event) {
    if (event.empty())
        return base::Error::from_string("Event name must not be empty");
    for (char c : event) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                  c == '/' || c == ':' || c == '_';
        if (!ok)
            return base::Error::from_string(
                "Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.");
    }
    return {};
}

namespace detail {

namespace {
AppCore* g_current = nullptr;  // main thread only: the application being run
// Null until the first Builder::run that gets past GTK's initialisation, then kept and reused by
// later runs.
WebKitWebContext* g_web_context = nullptr;

// The web context outlives an application, so a request can arrive when none is running. It must
// still be finished, or the page would go on waiting; finish_error does not take the error over,
// so it is freed here.
void on_invoke_scheme(WebKitURISchemeRequest* request, gpointer) {
    if (AppCore* app = current_app()) {
        app->handle_invoke(request);
        return;
    }
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_CLOSED, "the application has stopped");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
}

void on_local_scheme(WebKitURISchemeRequest* request, gpointer) {
    if (AppCore* app = current_app()) {
        serve_local_asset(*app, request);
        return;
    }
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_CLOSED, "the application has stopped");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
}

}  // namespace

const std::string& invoke_scheme() {
    // A function-local static is initialised once, even with threads racing, so the scheme that is
    // registered and the name handed out later agree.
    static const std::string name = [] {
        unsigned char random[16];
        if (getrandom(random, sizeof random, 0) != ssize_t(sizeof random))
            std::abort();  // the kernel's generator does not fail for 16 bytes
        std::string text = "ipc-";
        for (unsigned char byte : random) {
            // Two digits and the terminator. Zero padding keeps the name's length fixed: byte 10
            // gives "0a", not "a".
            char hex[3];
            std::snprintf(hex, sizeof hex, "%02x", byte);
            text += hex;
        }
        return text;
    }();
    return name;
}

namespace {

// One web context per process: schemes can be registered on a context only
// once, and one web process pool serves every window.
WebKitWebContext* create_web_context() {
    WebKitWebContext* context = webkit_web_context_new();
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    const std::string& invoke = invoke_scheme();
    std::string local(kLocalScheme);
    // No application is passed as user data: the callbacks ask current_app() on each request,
    // since this context may serve one application after another.
    webkit_web_context_register_uri_scheme(context, invoke.c_str(), on_invoke_scheme, nullptr, nullptr);
    webkit_web_context_register_uri_scheme(context, local.c_str(), on_local_scheme, nullptr, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    // Secure, so https pages may call it without mixed-content blocking;
    // CORS-enabled, so the bridge can read the answer. Its name is secret:
    // the engine copies a POST's whole body into this process before any
    // check of ours runs, so a page that may call nothing must not find it.
    webkit_security_manager_register_uri_scheme_as_secure(security, invoke.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, invoke.c_str());
    // The local page is a secure context, and display-isolated so that a
    // remote page cannot frame it and borrow its local standing.
    webkit_security_manager_register_uri_scheme_as_secure(security, local.c_str());
    webkit_security_manager_register_uri_scheme_as_display_isolated(security, local.c_str());
    return context;
}

// Keeps the source alive on every tick, so the id that run() holds is still valid when it removes
// the timer.
gboolean expire_frames_tick(gpointer) {
    if (AppCore* app = current_app())
        app->expire_frames();
    return G_SOURCE_CONTINUE;
}

}  // namespace

WebKitWebContext* web_context() {
    return g_web_context;
}
AppCore* current_app() {
    // Other threads get null without g_current being read, which is why it needs no lock.
    return MainThread::is_main() ? g_current : nullptr;
}

// The mutex covers the map, but WindowCore::webview belongs to the main thread, so call this
// there. The returned shared_ptr keeps the WindowCore alive once the lock is released.
std::shared_ptr<WindowCore> AppCore::find_window(WebKitWebView* webview) {
    std::lock_guard lock(mutex);
    for (auto& [label, window] : windows) {
        if (window->webview == webview)
            return window;
    }
    return nullptr;
}

}  // namespace detail

// ---- App ----

const Context& App::context() const {
    return core_->context;
}

// emplace does not overwrite: the first value managed for a type stays, and a second attempt
// returns false.
bool App::manage_erased(std::type_index type, std::shared_ptr<void> value) const {
    std::lock_guard lock(core_->mutex);
    return core_->state.emplace(type, std::move(value)).second;
}

std::shared_ptr<void> App::state_erased(std::type_index type) const {
    std::lock_guard lock(core_->mutex);
    auto it = core_->state.find(type);
    return it == core_->state.end() ? nullptr : it->second;
}

base::ErrorOr<Window> App::build_window(WindowSettings settings) const {
    // The closure holds its own reference, so the core lives until it has run on the main thread.
    // It is mutable so that settings can be moved out of the capture.
    auto core = core_;
    return MainThread::call<Window>([core, settings = std::move(settings)]() mutable {
        return core->build_window_on_main(std::move(settings));
    });
}

std::optional<Window> App::get_window(std::string_view label) const {
    std::lock_guard lock(core_->mutex);
    auto it = core_->windows.find(label);
    if (it == core_->windows.end())
        return std::nullopt;
    return AppCore::window_handle(it->second);
}

// A snapshot in label order, as the map sorts by label. A window may close before the caller uses
// its handle.
std::vector<Window> App::windows() const {
    std::lock_guard lock(core_->mutex);
    std::vector<Window> all;
    for (auto& [label, window] : core_->windows)
        all.push_back(AppCore::window_handle(window));
    return all;
}

base::ErrorOr<void> App::emit(std::string_view event, const nlohmann::ordered_json& payload) const {
    return core_->emit_filtered({}, event, payload);
}

base::ErrorOr<void> App::emit_to(std::string_view target, std::string_view event,
                                 const nlohmann::ordered_json& payload) const {
    // emit_filtered reads an empty target as every listening frame, so passing it on would turn
    // this into a broadcast.
    if (target.empty())
        return base::Error::from_string("emit_to needs a target label");
    return core_->emit_filtered(target, event, payload);
}

std::uint64_t App::listen(std::string event, std::function<void(const nlohmann::json&)> listener) const {
    std::lock_guard lock(core_->mutex);
    // Ids start at 1 and only count up, so an id given up by unlisten is not handed out again.
    auto id = core_->next_listener++;
    core_->native_listeners.emplace(id, std::make_pair(std::move(event), std::move(listener)));
    return id;
}

// An unknown id is ignored. An emit that has already copied the listener may still call it after
// this returns.
void App::unlisten(std::uint64_t id) const {
    std::lock_guard lock(core_->mutex);
    core_->native_listeners.erase(id);
}

base::ErrorOr<void> App::request_exit(int code) const {
    auto core = core_;
    return MainThread::post([core, code] {
        {
            // The first request decides the exit status.
            std::lock_guard lock(core->mutex);
            if (core->exit_requested)
                return;
            core->exit_requested = true;
            core->exit_code = code;
        }
        // gtk_main_quit is valid only inside a running main loop. Outside one, recording the code
        // is all that happens.
        if (gtk_main_level() > 0)
            gtk_main_quit();
    });
}

// ---- Builder ----

Builder& Builder::invoke_handler(InvokeHandler handler) {
    invoke_handler_ = std::move(handler);
    return *this;
}

Builder& Builder::setup(Setup setup) {
    setup_ = std::move(setup);
    return *this;
}

base::ErrorOr<int> Builder::run(Context context) {
    using namespace detail;
    if (g_current)
        return base::Error::from_string("an application is already running in this process");
    MainThread::begin();
    if (!gtk_init_check(nullptr, nullptr))
        return base::Error::from_string("cannot initialise GTK: no display");
    if (!g_web_context)
        g_web_context = create_web_context();

    auto core = std::make_shared<AppCore>();
    core->context = std::move(context);
    core->invoke_handler = std::move(invoke_handler_);
    core->setup = std::move(setup_);
    core->register_core_command_sets();
    if (core->context.assets)
        core->context.assets->setup();

    // A bare pointer: the local shared_ptr keeps the core alive until g_current is cleared at the
    // end of this function.
    g_current = core.get();
    core->running = true;

    // The first ready event: declared windows, then the setup step, once.
    struct Start {
        std::shared_ptr<AppCore> core;
    };
    // The source owns the heap-allocated Start. Its destroy notify deletes it whether or not the
    // callback ran, which gives back the reference to the core.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            auto& core = static_cast<Start*>(data)->core;
            {
                std::lock_guard lock(core->mutex);
                // The drain after gtk_main can still dispatch this source if the loop ended first.
                // running is false by then, so no window opens during shutdown.
                if (!core->running)
                    return G_SOURCE_REMOVE;
            }
            App app = core->handle();
            // The declared windows come first so that the setup step can already find them with
            // get_window.
            for (auto& declared : core->context.config.windows) {
                WindowSettings settings;
                settings.label = declared.label;
                settings.url = local_url("index.html");
                if (auto built = core->build_window_on_main(std::move(settings)); built.is_error())
                    base::fatal(built.error().text());
            }
            if (core->setup) {
                if (auto result = core->setup(app); result.is_error())
                    base::fatal(result.error().text());
            }
            return G_SOURCE_REMOVE;
        },
        new Start{core}, [](gpointer data) { delete static_cast<Start*>(data); });
    guint expiry = g_timeout_add_seconds(5, expire_frames_tick, nullptr);

    gtk_main();

    // The loop is over: nothing posted from now on will run.
    MainThread::end();
    g_source_remove(expiry);
    core->drop_all_frames();
    core->fail_all_pending();
    // The windows are copied out and destroyed without the lock, so that code run by the
    // destruction may take the mutex or change the map.
    std::vector<std::shared_ptr<WindowCore>> left;
    {
        std::lock_guard lock(core->mutex);
        core->running = false;
        for (auto& [label, window] : core->windows)
            left.push_back(window);
    }
    for (auto& window : left) {
        if (window->window)
            gtk_widget_destroy(GTK_WIDGET(window->window));
    }
    // Lets the destructions above settle without blocking: it stops as soon as nothing is ready,
    // and after 200 rounds at the latest, so a source that is always ready cannot hold up the
    // return.
    for (int i = 0; i < 200 && g_main_context_iteration(nullptr, FALSE); ++i) {
    }
    // Cleared only after the drain, so that scheme requests dispatched there still find the
    // application.
    g_current = nullptr;
    // Declared after core, so it is destroyed first: the mutex is unlocked before the core that
    // contains it can go.
    std::lock_guard lock(core->mutex);
    // Listeners may hold App handles; dropping them breaks the cycle.
    core->native_listeners.clear();
    return core->exit_code;
}

}  // namespace framework
