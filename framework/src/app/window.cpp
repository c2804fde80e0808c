// Windows and their webviews. Every GTK and WebKit call happens on the main
// thread; the Window handle's operations get there through MainThread::call.
#include "app_core.h"

#include <base/gobject.h>

#include <framework/url.h>

#include <algorithm>
#include <cmath>
#include <tuple>
#include <utility>

namespace framework {

using detail::AppCore;
using detail::MainThread;
using detail::WindowCore;

namespace detail {

namespace {

constexpr double kDefaultWidth = 800;
constexpr double kDefaultHeight = 600;

// Builds a script for the page's own world that runs in all frames at document start, ahead of the
// page's scripts. The two null lists put no limit on addresses. The caller owns the returned
// reference and passes it on to add_script.
WebKitUserScript* page_script(const std::string& source) {
    return webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                  WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
}

// Takes over the caller's reference. The manager holds its own after the add, so the caller must
// not use the pointer after this call.
void add_script(WebKitUserContentManager* manager, WebKitUserScript* script) {
    webkit_user_content_manager_add_script(manager, script);
    webkit_user_script_unref(script);
}

void notify(WindowCore& window, const WindowEvent& event) {
    // Adding to the vector during the loop could move its elements and invalidate the iteration. A
    // listener added during an event gets its first call with the next one.
    auto listeners = window.listeners;  // a listener may add another
    for (auto& listener : listeners)
        listener(event);
}

// Holds the window state strongly for as long as the destroy handler is connected. The state and
// focus handlers get a bare pointer to the same object and rely on this reference to keep it
// alive.
struct Signals {
    std::shared_ptr<WindowCore> window;
};

}  // namespace

// Runs on the main thread. The checks come first, so a refused request returns before a GTK object
// exists and nothing has to be undone. Then the order is state, content manager with its scripts,
// webview, window, signal handlers, registration and load.
base::ErrorOr<Window> AppCore::build_window_on_main(WindowSettings settings) {
    if (settings.label.empty())
        return base::Error::from_string("a window label must not be empty");
    {
        // The lock covers only the lookup. It is released before the GTK work because the destroy
        // handler takes the same mutex through window_destroyed.
        std::lock_guard lock(mutex);
        if (!running)
            return base::Error::from_string("the event loop has stopped");
        if (windows.contains(settings.label))
            return base::Error::from_string("a window with the label `" + settings.label +
                                            "` already exists");
    }
    // The system's own URL parser decides, so that every address it accepts
    // (an unpaired "%" in a query, say) can be opened.
    if (auto parsed = parse_url(settings.url); parsed.is_error())
        return base::Error::from_string("invalid window address `" + settings.url +
                                        "`: " + parsed.error().text());
    auto size = settings.inner_size.value_or(LogicalSize{kDefaultWidth, kDefaultHeight});
    // The test is negated so that NaN, which fails each comparison, is refused. Infinity would
    // pass the comparisons and needs isfinite. A width of 0.5 is refused, 1 is accepted.
    if (!(size.width >= 1 && size.height >= 1 && std::isfinite(size.width) && std::isfinite(size.height)))
        return base::Error::from_string("invalid window size");

    auto core = std::make_shared<WindowCore>();
    // A weak link: the app's window table owns the state, and a strong link back would form a
    // cycle.
    core->app = weak_from_this();
    core->label = settings.label;

    auto content = base::GObjectRef<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
    // The bridge first: it must listen before the page API script sends.
    add_script(content.get(), webkit_user_script_new_for_world(std::string(bridge_script()).c_str(),
                                                               WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
                                                               kBridgeWorld, nullptr, nullptr));
    // Small calls: the bridge's message handler, in the bridge's world only,
    // so that page script cannot post to it. The content manager belongs to
    // this one webview: it names the caller.
    webkit_user_content_manager_register_script_message_handler_with_reply(content.get(), kInvokeHandler,
                                                                           kBridgeWorld);
    // The name after `::` limits the handler to this one message handler. Its data is a weak
    // pointer on the heap, so the content manager does not keep the window state alive. The second
    // lambda deletes that pointer when the handler is disconnected.
    g_signal_connect_data(
        content.get(), (std::string("script-message-with-reply-received::") + kInvokeHandler).c_str(),
        G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                       gpointer data) -> gboolean {
            // Either the window state or the app may be gone by now. The page then gets an error
            // reply, so its call does not stay open.
            auto window = static_cast<std::weak_ptr<WindowCore>*>(data)->lock();
            auto app = window ? window->app.lock() : nullptr;
            if (!app)
                webkit_script_message_reply_return_error_message(reply, "the application has stopped");
            else
                app->handle_invoke_message(window, message, reply);
            // TRUE tells WebKit that the message has been dealt with.
            return TRUE;
        }),
        new std::weak_ptr<WindowCore>(core),
        [](gpointer data, GClosure*) { delete static_cast<std::weak_ptr<WindowCore>*>(data); },
        GConnectFlags(0));
    // Scripts with the same injection time run in the order they were added, so initialization
    // scripts can build on the page API.
    for (auto script : context.page_api_scripts)
        add_script(content.get(), page_script(std::string(script)));
    for (auto& script : settings.initialization_scripts)
        add_script(content.get(), page_script(script));

    // Both properties can be set only at construction, which is why the manager had to be filled
    // first. The new webview has a floating reference, which the window takes over in
    // gtk_container_add.
    auto* webview = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context(),
                                                 "user-content-manager", content.get(), nullptr));
    auto* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    // These pointers hold no reference. window_destroyed sets them to null, and window operations
    // test `window` before they use either one.
    core->window = window;
    core->webview = webview;

    gtk_window_set_title(window, settings.title.c_str());
    // GTK takes whole logical pixels: 800.4 becomes 800 and 800.5 becomes 801.
    gtk_window_set_default_size(window, int(std::lround(size.width)), int(std::lround(size.height)));
    if (settings.min_inner_size) {
        GdkGeometry hints{};
        hints.min_width = int(std::lround(settings.min_inner_size->width));
        hints.min_height = int(std::lround(settings.min_inner_size->height));
        gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
        // Kept after rounding, so that set_inner_size can work out the size the window will really
        // get.
        core->min_size = {hints.min_width, hints.min_height};
    }
    gtk_window_set_resizable(window, settings.resizable);
    gtk_window_set_decorated(window, settings.decorations);
    gtk_window_set_focus_on_map(window, settings.focused);
    gtk_window_set_accept_focus(window, TRUE);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(webview));
    // Showing a window does not show its child, so the webview is made visible here even when the
    // window itself starts hidden. Window::show then needs to show just the window.
    gtk_widget_show(GTK_WIDGET(webview));

    auto* signals = new Signals{core};
    g_signal_connect_data(
        window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
            // This copy keeps the state alive through window_destroyed, which removes the table's
            // reference.
            auto window = static_cast<Signals*>(data)->window;
            if (auto app = window->app.lock())
                app->window_destroyed(window);
        }),
        signals, [](gpointer data, GClosure*) { delete static_cast<Signals*>(data); }, GConnectFlags(0));
    g_signal_connect(window, "window-state-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEventWindowState* event, gpointer data) {
                         // Keeps the latest state mask for is_minimized and is_fullscreen.
                         // Returning FALSE here and in the focus handlers lets GTK carry on with
                         // its own handling.
                         static_cast<WindowCore*>(data)->state = event->new_window_state;
                         return FALSE;
                     }),
                     core.get());
    g_signal_connect(
        window, "focus-in-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) {
            notify(*static_cast<WindowCore*>(data), WindowEvent{WindowEvent::Kind::Focused, true});
            return FALSE;
        }),
        core.get());
    g_signal_connect(
        window, "focus-out-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) {
            notify(*static_cast<WindowCore*>(data), WindowEvent{WindowEvent::Kind::Focused, false});
            return FALSE;
        }),
        core.get());

    {
        // The window is listed before it loads or appears, so its label is already taken by then.
        std::lock_guard lock(mutex);
        windows.emplace(core->label, core);
    }
    // Asked for before the window is shown, so that it can appear maximized rather than change
    // size in view.
    if (settings.maximized)
        gtk_window_maximize(window);
    webkit_web_view_load_uri(webview, settings.url.c_str());
    if (settings.visible) {
        gtk_widget_show(GTK_WIDGET(window));
        // This stays inside the visibility test because gtk_window_present would also show a
        // window that should start hidden.
        if (settings.focused)
            gtk_window_present(window);
    }
    return window_handle(core);
}

// Reached from the destroy signal, however the window came to its end. The webview pointer is read
// first because the two clean-up calls identify the window's work by it. Listeners hear of the end
// while both pointers are still set.
void AppCore::window_destroyed(const std::shared_ptr<WindowCore>& window) {
    WebKitWebView* webview = window->webview;
    bool last = false;
    {
        std::lock_guard lock(mutex);
        auto it = windows.find(window->label);
        // Comparing the state as well as the label keeps a different window under the same label
        // from being removed.
        if (it != windows.end() && it->second == window)
            windows.erase(it);
        last = windows.empty();
    }
    fail_pending_of(webview);
    drop_frames_of(webview);
    notify(*window, WindowEvent{WindowEvent::Kind::Destroyed});
    // A listener may have captured a Window handle, which owns this state. Clearing the list
    // breaks that cycle.
    window->listeners.clear();
    // From here on, operations on remaining handles return `window closed`.
    window->window = nullptr;
    window->webview = nullptr;
    // gtk_main_quit needs a running loop. The level is 0 when the last window goes away outside
    // gtk_main.
    if (last && gtk_main_level() > 0)
        gtk_main_quit();
}

}  // namespace detail

// ---- Window operations ----

namespace {

// Runs `op` on the main thread against a live window.
template <typename T, typename Op>
base::ErrorOr<T> on_window(const std::shared_ptr<WindowCore>& core, Op op) {
    // The lambda has its own reference, so the state survives a caller that gives up waiting while
    // the job is still queued. On the main thread the operation runs at once; other threads wait
    // up to kCallBound, 20 seconds.
    return MainThread::call<T>([core, op = std::move(op)]() -> base::ErrorOr<T> {
        // Tested on the main thread, where window_destroyed clears the pointer, so it cannot be
        // cleared between this test and the start of `op`.
        if (!core->window)
            return base::Error::from_string("window closed");
        return op(*core);
    });
}

// For operations that report no failure of their own. The result of `op` is ignored and `true`
// stands in as the answer, so an error from here means a closed window, a stopped loop or a
// timeout.
template <typename Op>
base::ErrorOr<void> act(const std::shared_ptr<WindowCore>& core, Op op) {
    auto result = on_window<bool>(core, [op = std::move(op)](WindowCore& w) -> base::ErrorOr<bool> {
        op(w);
        return true;
    });
    if (result.is_error())
        return result.release_error();
    return {};
}

double scale_of(WindowCore& w) {
    return gtk_widget_get_scale_factor(GTK_WIDGET(w.window));
}

// Covers the window manager's decorations too, in logical pixels. A window that was never realized
// has no GdkWindow, and the rectangle stays all zero.
GdkRectangle frame_of(WindowCore& w) {
    GdkRectangle frame{};
    if (GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w.window)))
        gdk_window_get_frame_extents(gdk, &frame);
    return frame;
}

}  // namespace

// The label is filled in before a handle is given out, so reading it skips the main thread and
// works for a closed window too.
const std::string& Window::label() const {
    return core_->label;
}

base::ErrorOr<void> Window::show() const {
    return act(core_, [](WindowCore& w) { gtk_widget_show(GTK_WIDGET(w.window)); });
}
base::ErrorOr<void> Window::hide() const {
    return act(core_, [](WindowCore& w) { gtk_widget_hide(GTK_WIDGET(w.window)); });
}
base::ErrorOr<void> Window::set_focus() const {
    // Also shows a hidden window, besides raising it.
    return act(core_, [](WindowCore& w) { gtk_window_present(w.window); });
}
base::ErrorOr<void> Window::close() const {
    // Works like the close button: the delete event is sent later from the loop. Success means
    // that closing was requested, not that the window is gone.
    return act(core_, [](WindowCore& w) { gtk_window_close(w.window); });
}
base::ErrorOr<void> Window::maximize() const {
    // This and the other state changes are requests to the window manager, so a query made right
    // afterwards may still give the old state.
    return act(core_, [](WindowCore& w) { gtk_window_maximize(w.window); });
}
base::ErrorOr<void> Window::unmaximize() const {
    return act(core_, [](WindowCore& w) { gtk_window_unmaximize(w.window); });
}
base::ErrorOr<void> Window::minimize() const {
    return act(core_, [](WindowCore& w) { gtk_window_iconify(w.window); });
}
base::ErrorOr<void> Window::set_fullscreen(bool fullscreen) const {
    return act(core_, [fullscreen](WindowCore& w) {
        if (fullscreen)
            gtk_window_fullscreen(w.window);
        else
            gtk_window_unfullscreen(w.window);
    });
}
base::ErrorOr<void> Window::set_decorations(bool decorations) const {
    return act(core_, [decorations](WindowCore& w) { gtk_window_set_decorated(w.window, decorations); });
}
base::ErrorOr<void> Window::set_title(std::string title) const {
    return act(core_,
               [title = std::move(title)](WindowCore& w) { gtk_window_set_title(w.window, title.c_str()); });
}
base::ErrorOr<void> Window::set_inner_size(LogicalSize size) const {
    // Checked on the calling thread, before anything is queued. The upper bound keeps the rounded
    // values well inside the range of int.
    if (!(std::isfinite(size.width) && std::isfinite(size.height) && size.width >= 1 && size.height >= 1 &&
          size.width <= 1e6 && size.height <= 1e6))
        return base::Error::from_string("invalid window size");
    return act(core_, [size](WindowCore& w) {
        int width = int(std::lround(size.width)), height = int(std::lround(size.height));
        // The default size is what GTK uses until the window is mapped.
        gtk_window_set_default_size(w.window, width, height);
        gtk_window_resize(w.window, width, height);
        // Remembers for center the size GTK will settle on: a width of 300 under a minimum of 400
        // is stored as 400.
        w.requested_size = std::pair(std::max(width, w.min_size.first), std::max(height, w.min_size.second));
    });
}
base::ErrorOr<void> Window::center() const {
    // Uses on_window directly because a missing monitor is an error of the operation itself, which
    // act could not pass on.
    auto result = on_window<bool>(core_, [](WindowCore& w) -> base::ErrorOr<bool> {
        GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(w.window));
        GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w.window));
        // Without a GdkWindow there is no position to look up, so the primary monitor is taken. A
        // display may have no primary monitor, hence the fallback to the first one.
        GdkMonitor* monitor =
            gdk ? gdk_display_get_monitor_at_window(display, gdk) : gdk_display_get_primary_monitor(display);
        if (!monitor)
            monitor = gdk_display_get_monitor(display, 0);
        if (!monitor)
            return base::Error::from_string("no monitor to centre the window on");
        GdkRectangle area{};
        // The work area leaves out panels and docks.
        gdk_monitor_get_workarea(monitor, &area);
        int width = 0, height = 0;
        gtk_window_get_size(w.window, &width, &height);
        // Right after a resize the reported size is still the old one.
        if (w.requested_size)
            std::tie(width, height) = *std::exchange(w.requested_size, std::nullopt);
        // A work area 1920 wide starting at x = 100 and a window 800 wide give 100 + 560 = 660.
        // Without the origin the window could land on another monitor. A window larger than the
        // area gets a negative offset and overhangs both sides equally.
        gtk_window_move(w.window, area.x + (area.width - width) / 2, area.y + (area.height - height) / 2);
        return true;
    });
    if (result.is_error())
        return result.release_error();
    return {};
}

base::ErrorOr<std::string> Window::title() const {
    return on_window<std::string>(core_, [](WindowCore& w) -> base::ErrorOr<std::string> {
        // GTK gives null while no title is set.
        const char* title = gtk_window_get_title(w.window);
        return std::string(title ? title : "");
    });
}
base::ErrorOr<PhysicalSize> Window::inner_size() const {
    return on_window<PhysicalSize>(core_, [](WindowCore& w) -> base::ErrorOr<PhysicalSize> {
        int width = 0, height = 0;
        gtk_window_get_size(w.window, &width, &height);
        double scale = scale_of(w);
        // GTK reports logical pixels without the window manager's frame. At scale 2, 800 by 600
        // becomes 1600 by 1200.
        return PhysicalSize{std::int64_t(width * scale), std::int64_t(height * scale)};
    });
}
base::ErrorOr<PhysicalSize> Window::outer_size() const {
    return on_window<PhysicalSize>(core_, [](WindowCore& w) -> base::ErrorOr<PhysicalSize> {
        // All zero until the window is realized, as frame_of explains by its missing GdkWindow.
        auto frame = frame_of(w);
        double scale = scale_of(w);
        return PhysicalSize{std::int64_t(frame.width * scale), std::int64_t(frame.height * scale)};
    });
}
base::ErrorOr<PhysicalPosition> Window::inner_position() const {
    return on_window<PhysicalPosition>(core_, [](WindowCore& w) -> base::ErrorOr<PhysicalPosition> {
        int x = 0, y = 0;
        // The origin is that of the window's own area on the screen, without the outer frame. It
        // stays at 0, 0 before the window is realized.
        if (GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w.window)))
            gdk_window_get_origin(gdk, &x, &y);
        double scale = scale_of(w);
        return PhysicalPosition{std::int64_t(x * scale), std::int64_t(y * scale)};
    });
}
base::ErrorOr<PhysicalPosition> Window::outer_position() const {
    return on_window<PhysicalPosition>(core_, [](WindowCore& w) -> base::ErrorOr<PhysicalPosition> {
        auto frame = frame_of(w);
        double scale = scale_of(w);
        return PhysicalPosition{std::int64_t(frame.x * scale), std::int64_t(frame.y * scale)};
    });
}
base::ErrorOr<double> Window::scale_factor() const {
    return on_window<double>(core_, [](WindowCore& w) -> base::ErrorOr<double> { return scale_of(w); });
}
base::ErrorOr<bool> Window::is_maximized() const {
    return on_window<bool>(
        core_, [](WindowCore& w) -> base::ErrorOr<bool> { return bool(gtk_window_is_maximized(w.window)); });
}
base::ErrorOr<bool> Window::is_minimized() const {
    return on_window<bool>(core_, [](WindowCore& w) -> base::ErrorOr<bool> {
        // GTK 3 offers no query for this state or for fullscreen, so both answers come from the
        // mask stored by the window-state-event handler.
        return (w.state & GDK_WINDOW_STATE_ICONIFIED) != 0;
    });
}
base::ErrorOr<bool> Window::is_fullscreen() const {
    return on_window<bool>(core_, [](WindowCore& w) -> base::ErrorOr<bool> {
        return (w.state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
    });
}
base::ErrorOr<bool> Window::is_focused() const {
    return on_window<bool>(
        core_, [](WindowCore& w) -> base::ErrorOr<bool> { return bool(gtk_window_is_active(w.window)); });
}
base::ErrorOr<bool> Window::is_decorated() const {
    return on_window<bool>(
        core_, [](WindowCore& w) -> base::ErrorOr<bool> { return bool(gtk_window_get_decorated(w.window)); });
}
base::ErrorOr<bool> Window::is_visible() const {
    return on_window<bool>(core_, [](WindowCore& w) -> base::ErrorOr<bool> {
        // This is the widget's own flag: a minimized window still counts as visible.
        return bool(gtk_widget_get_visible(GTK_WIDGET(w.window)));
    });
}
base::ErrorOr<bool> Window::is_resizable() const {
    return on_window<bool>(
        core_, [](WindowCore& w) -> base::ErrorOr<bool> { return bool(gtk_window_get_resizable(w.window)); });
}

base::ErrorOr<std::string> Window::url() const {
    return on_window<std::string>(core_, [](WindowCore& w) -> base::ErrorOr<std::string> {
        const char* uri = webkit_web_view_get_uri(w.webview);
        return std::string(uri ? uri : "");
    });
}

base::ErrorOr<void> Window::navigate(std::string url) const {
    // Parsed before `url` is moved into the lambda. A refused address leaves the current page as
    // it is, and success means only that the load was started.
    if (auto parsed = parse_url(url); parsed.is_error())
        return base::Error::from_string("invalid address: " + parsed.error().text());
    return act(core_,
               [url = std::move(url)](WindowCore& w) { webkit_web_view_load_uri(w.webview, url.c_str()); });
}

base::ErrorOr<void> Window::clear_all_browsing_data(std::function<void(base::ErrorOr<void>)> done) const {
    // The engine finishes through the loop: the caller continues in `done`,
    // so nothing here waits, and the main thread never spins a nested loop.
    using Done = std::function<void(base::ErrorOr<void>)>;
    // If the window is closed, the error is the return value and `done` is not called.
    return act(core_, [done = std::move(done)](WindowCore& w) {
        WebKitWebsiteDataManager* manager = webkit_web_view_get_website_data_manager(w.webview);
        // The time span 0 clears data of whatever age. The callback is a plain function pointer
        // without captures, so `done` travels as a heap copy in the user data.
        webkit_website_data_manager_clear(
            manager, WEBKIT_WEBSITE_DATA_ALL, 0, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                // Takes the heap copy back, so it is freed on each way out.
                std::unique_ptr<Done> done(static_cast<Done*>(data));
                GError* error = nullptr;
                base::ErrorOr<void> outcome;
                if (!webkit_website_data_manager_clear_finish(WEBKIT_WEBSITE_DATA_MANAGER(source), result,
                                                              &error)) {
                    outcome = base::Error::from_string(error->message);
                    g_error_free(error);
                }
                // Calling an empty std::function throws, so this test lets a caller pass none.
                if (*done)
                    (*done)(std::move(outcome));
            },
            new Done(done));
    });
}

base::ErrorOr<void> Window::on_window_event(std::function<void(const WindowEvent&)> listener) const {
    // The list is changed on the main thread, where notify also reads it, so it needs no lock.
    return act(core_, [listener = std::move(listener)](WindowCore& w) { w.listeners.push_back(listener); });
}

// The webview is only lent to the closure. Code that keeps the pointer for longer must take its
// own reference.
base::ErrorOr<void> Window::with_webview(std::function<void(WebKitWebView*)> closure) const {
    return act(core_, [closure = std::move(closure)](WindowCore& w) { closure(w.webview); });
}

}  // namespace framework
