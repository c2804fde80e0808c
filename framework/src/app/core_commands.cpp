// The framework's core command sets, "plugin:AREA|NAME". Registered in the
// order path, event, window, webview, app, resources, image, menu, then the
// channel set. A name a set does not serve answers "Command NAME not found".
#include "app_core.h"

namespace framework::detail {

namespace {

using nlohmann::json;

json size_json(PhysicalSize size) {
    return json{{"width", size.width}, {"height", size.height}};
}
json position_json(PhysicalPosition position) {
    return json{{"x", position.x}, {"y", position.y}};
}

// The window a query is about: the one named by `label`, else the caller's.
base::ErrorOr<Window> target_window(AppCore& app, InvokeRequest& request) {
    // A missing label means the caller's own window. A label that names no window is an error and
    // does not fall back to the caller, so a query cannot silently answer for the wrong window.
    auto label = TRY(request.optional_string("label"));
    if (!label)
        return request.window();
    if (auto window = app.handle().get_window(*label))
        return *window;
    return base::Error::from_string("window not found");
}

// A query answered from the window's GTK state on the main thread.
CoreCommand gtk_query(std::function<json(WindowCore&)> query) {
    // Works in two steps: find the WindowCore under the mutex, then read GTK state on the main
    // thread, the only place where its widget pointers may be used. The query itself may therefore
    // assume a non-null window.
    return [query](AppCore& app, InvokeRequest& request, const CallSite&) -> base::ErrorOr<json> {
        Window window = TRY(target_window(app, request));
        std::shared_ptr<WindowCore> core;
        {
            // The lock ends with this block, before the call to the main thread. Holding it across
            // that call could deadlock, since code on the main thread takes the same mutex.
            std::lock_guard lock(app.mutex);
            auto it = app.windows.find(window.label());
            if (it != app.windows.end())
                core = it->second;
        }
        if (!core)
            return base::Error::from_string("window closed");
        return MainThread::call<json>([core, query]() -> base::ErrorOr<json> {
            // The window may be destroyed between the lookup and this point. The shared_ptr keeps
            // the WindowCore alive, but its GTK pointer is null by then.
            if (!core->window)
                return base::Error::from_string("window closed");
            return query(*core);
        });
    };
}

// GDK may have no monitor to give, for instance no primary one. The page then gets a JSON null
// instead of an object.
json monitor_json(GdkMonitor* monitor) {
    if (!monitor)
        return json();
    GdkRectangle geometry{}, work{};
    gdk_monitor_get_geometry(monitor, &geometry);
    gdk_monitor_get_workarea(monitor, &work);
    // GDK reports geometry in logical pixels, while pages get physical ones, so sizes and
    // positions are multiplied by the scale. A 1920x1080 monitor at x 1920 with scale 2 becomes
    // 3840x2160 at x 3840. The operands are widened to 64 bits before the multiplication, so it
    // cannot overflow an int.
    int scale = gdk_monitor_get_scale_factor(monitor);
    const char* model = gdk_monitor_get_model(monitor);
    return json{
        {"name", model ? json(model) : json()},
        {"size", size_json({std::int64_t(geometry.width) * scale, std::int64_t(geometry.height) * scale})},
        {"position", position_json({std::int64_t(geometry.x) * scale, std::int64_t(geometry.y) * scale})},
        {"workArea",
         {{"position", position_json({std::int64_t(work.x) * scale, std::int64_t(work.y) * scale})},
          {"size", size_json({std::int64_t(work.width) * scale, std::int64_t(work.height) * scale})}}},
        {"scaleFactor", double(scale)}};
}

// Turns a const getter of Window into a command: it picks the target window, calls the getter
// through the member pointer and converts the value. An error from either step becomes the
// command's answer through TRY.
template <typename T, typename Convert>
CoreCommand window_query(base::ErrorOr<T> (Window::*query)() const, Convert convert) {
    return [query, convert](AppCore& app, InvokeRequest& request, const CallSite&) -> base::ErrorOr<json> {
        Window window = TRY(target_window(app, request));
        T value = TRY((window.*query)());
        return convert(value);
    };
}

// For getters whose value the JSON type can be built from directly, such as a bool or a string.
// Sizes and positions need the overload above with their own converter.
template <typename T>
CoreCommand window_query(base::ErrorOr<T> (Window::*query)() const) {
    return window_query(query, [](const T& value) { return json(value); });
}

CommandSet event_set() {
    CommandSet set{"event", {}};
    set.commands["listen"] = [](AppCore& app, InvokeRequest& request,
                                const CallSite& site) -> base::ErrorOr<json> {
        auto event = TRY(request.required_string("event"));
        // required_value refuses a call without a handler. The id read after it is still optional,
        // so it is checked before being dereferenced.
        TRY(request.required_value("handler"));
        auto handler = TRY(request.optional_u64("handler"));
        if (!handler)
            return base::Error::from_string("listen needs a handler id");
        // The answer is the handler id itself, which the page hands back as eventId to unlisten.
        return app.listen_frame(site, request.webview_label(), std::move(event), *handler);
    };
    set.commands["unlisten"] = [](AppCore& app, InvokeRequest& request,
                                  const CallSite& site) -> base::ErrorOr<json> {
        // The event name must be present but is not used further: the frame and the id alone
        // select the handler.
        TRY(request.required_string("event"));
        auto handler = TRY(request.optional_u64("eventId"));
        // Without an id nothing is removed and the call still succeeds with null.
        if (handler)
            app.unlisten_frame(site, *handler);
        return json();
    };
    set.commands["emit"] = [](AppCore& app, InvokeRequest& request, const CallSite&) -> base::ErrorOr<json> {
        auto event = TRY(request.required_string("event"));
        // Stays null when the body is not a JSON object or has no "payload" key, so {"event":
        // "saved"} emits "saved" with a null payload. contains() is asked first so that a missing
        // key is told apart before it is read.
        json payload;
        if (auto* object = std::get_if<json>(&request.payload());
            object && object->is_object() && object->contains("payload"))
            payload = (*object)["payload"];
        // The empty target reaches every frame that listens for the event, the caller's own
        // included.
        TRY(app.emit_filtered({}, event, payload));
        return json();
    };
    set.commands["emit_to"] = [](AppCore& app, InvokeRequest& request,
                                 const CallSite&) -> base::ErrorOr<json> {
        // Compared with the webview label that each frame's channel recorded at its first listen.
        auto target = TRY(request.required_string("target"));
        auto event = TRY(request.required_string("event"));
        json payload;
        if (auto* object = std::get_if<json>(&request.payload());
            object && object->is_object() && object->contains("payload"))
            payload = (*object)["payload"];
        TRY(app.emit_filtered(target, event, payload));
        return json();
    };
    return set;
}

// Queries with a getter on Window go through window_query, the others read GTK through gtk_query.
// Both resolve the optional label with target_window, so an unknown label fails alike for either
// kind.
CommandSet window_set() {
    CommandSet set{"window", {}};
    set.commands["title"] = window_query(&Window::title);
    set.commands["inner_size"] = window_query(&Window::inner_size, size_json);
    set.commands["outer_size"] = window_query(&Window::outer_size, size_json);
    set.commands["inner_position"] = window_query(&Window::inner_position, position_json);
    set.commands["outer_position"] = window_query(&Window::outer_position, position_json);
    set.commands["scale_factor"] = window_query(&Window::scale_factor);
    set.commands["is_maximized"] = window_query(&Window::is_maximized);
    set.commands["is_minimized"] = window_query(&Window::is_minimized);
    set.commands["is_fullscreen"] = window_query(&Window::is_fullscreen);
    set.commands["is_focused"] = window_query(&Window::is_focused);
    set.commands["is_decorated"] = window_query(&Window::is_decorated);
    set.commands["is_visible"] = window_query(&Window::is_visible);
    set.commands["is_resizable"] = window_query(&Window::is_resizable);
    set.commands["is_closable"] =
        gtk_query([](WindowCore& w) { return json(bool(gtk_window_get_deletable(w.window))); });
    set.commands["is_enabled"] =
        gtk_query([](WindowCore& w) { return json(bool(gtk_widget_get_sensitive(GTK_WIDGET(w.window)))); });
    // Answered from the resizable flag: a window of fixed size reports that it cannot be
    // maximised.
    set.commands["is_maximizable"] =
        gtk_query([](WindowCore& w) { return json(bool(gtk_window_get_resizable(w.window))); });
    // The value is constant, but going through gtk_query still makes a closed window or an unknown
    // label an error.
    set.commands["is_minimizable"] = gtk_query([](WindowCore&) { return json(true); });
    // Read from the state kept in WindowCore, not asked of GTK, so it is as fresh as the last
    // update of that field.
    set.commands["is_always_on_top"] =
        gtk_query([](WindowCore& w) { return json((w.state & GDK_WINDOW_STATE_ABOVE) != 0); });
    set.commands["theme"] = gtk_query([](WindowCore& w) {
        // g_object_get writes a gboolean, which is an int, so a C++ bool here would be overrun.
        // The null after the pointer ends the property list.
        gboolean dark = FALSE;
        g_object_get(gtk_widget_get_settings(GTK_WIDGET(w.window)), "gtk-application-prefer-dark-theme",
                     &dark, nullptr);
        return json(dark ? "dark" : "light");
    });
    set.commands["current_monitor"] = gtk_query([](WindowCore& w) {
        GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(w.window));
        GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w.window));
        // A widget has no GdkWindow until it is realised. The answer is null in that case, because
        // the display needs one to find the monitor.
        return monitor_json(gdk ? gdk_display_get_monitor_at_window(display, gdk) : nullptr);
    });
    set.commands["primary_monitor"] = gtk_query([](WindowCore& w) {
        return monitor_json(gdk_display_get_primary_monitor(gtk_widget_get_display(GTK_WIDGET(w.window))));
    });
    set.commands["available_monitors"] = gtk_query([](WindowCore& w) {
        GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(w.window));
        // Made an array up front so that a display without monitors gives [] and not null.
        json all = json::array();
        for (int i = 0; i < gdk_display_get_n_monitors(display); ++i)
            all.push_back(monitor_json(gdk_display_get_monitor(display, i)));
        return all;
    });
    set.commands["get_all_windows"] = [](AppCore& app, InvokeRequest&,
                                         const CallSite&) -> base::ErrorOr<json> {
        json labels = json::array();
        for (auto& window : app.handle().windows())
            labels.push_back(window.label());
        return labels;
    };
    set.commands["internal_toggle_maximize"] = [](AppCore& app, InvokeRequest& request,
                                                  const CallSite&) -> base::ErrorOr<json> {
        Window window = TRY(target_window(app, request));
        // A query followed by a change, each of which can fail, for example when the window closes
        // in between. TRY passes the first error on and skips the rest.
        if (TRY(window.is_maximized()))
            TRY(window.unmaximize());
        else
            TRY(window.maximize());
        return json();
    };
    return set;
}

CommandSet webview_set() {
    CommandSet set{"webview", {}};
    set.commands["get_all_webviews"] = [](AppCore& app, InvokeRequest&,
                                          const CallSite&) -> base::ErrorOr<json> {
        json all = json::array();
        // One entry per window, in label order. A webview shares its window's label, so both
        // fields hold the same text.
        for (auto& window : app.handle().windows())
            all.push_back(json{{"label", window.label()}, {"windowLabel", window.label()}});
        return all;
    };
    // The webview fills its window: its size is the window's inner size, at
    // the inner area's origin.
    set.commands["webview_size"] = window_query(&Window::inner_size, size_json);
    // Constant, so unlike webview_size it does not look at the label at all.
    set.commands["webview_position"] = [](AppCore&, InvokeRequest&, const CallSite&) -> base::ErrorOr<json> {
        return position_json({0, 0});
    };
    return set;
}

CommandSet app_set() {
    CommandSet set{"app", {}};
    set.commands["name"] = [](AppCore& app, InvokeRequest&, const CallSite&) -> base::ErrorOr<json> {
        // The configured product name wins; the package's name is the fallback.
        return json(app.context.config.product_name.value_or(app.context.package.name));
    };
    set.commands["version"] = [](AppCore& app, InvokeRequest&, const CallSite&) -> base::ErrorOr<json> {
        // A configured version is returned as it stands. Otherwise the text is put together from
        // the package's numbers: 1, 2 and 3 with the pre-release "beta" give "1.2.3-beta", and an
        // empty pre-release adds no hyphen.
        if (app.context.config.version)
            return json(*app.context.config.version);
        auto& v = app.context.package.version;
        std::string text =
            std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.patch);
        if (!v.pre_release.empty())
            text += "-" + v.pre_release;
        return json(text);
    };
    set.commands["identifier"] = [](AppCore& app, InvokeRequest&, const CallSite&) -> base::ErrorOr<json> {
        return json(app.context.config.identifier);
    };
    set.commands["toolkit_version"] = [](AppCore&, InvokeRequest&, const CallSite&) -> base::ErrorOr<json> {
        return json(std::string(kToolkitVersion));
    };
    set.commands["supports_multiple_windows"] =
        [](AppCore&, InvokeRequest&, const CallSite&) -> base::ErrorOr<json> { return json(true); };
    return set;
}

}  // namespace

// Appends without looking for duplicates, so it must run once per core, as Builder::run does
// before the loop starts. The sets with an empty map claim their area but serve no command.
void AppCore::register_core_command_sets() {
    command_sets.push_back(CommandSet{"path", {}});
    command_sets.push_back(event_set());
    command_sets.push_back(window_set());
    command_sets.push_back(webview_set());
    command_sets.push_back(app_set());
    command_sets.push_back(CommandSet{"resources", {}});
    command_sets.push_back(CommandSet{"image", {}});
    command_sets.push_back(CommandSet{"menu", {}});
    command_sets.push_back(CommandSet{"__channel__", {}});
}

}  // namespace framework::detail
