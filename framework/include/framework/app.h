// The application framework: a builder, the running application, its windows
// and webviews, managed state, events and the exit request.
//
// Threads: the GTK main loop owns every window and webview. Every operation
// below may be called from any thread; off the main thread it is posted to the
// loop and, where it has an answer, awaited (with a bound). On the main thread
// it runs at once. Once the loop has stopped, posted operations fail.
#pragma once

#include <base/error_or.h>
#include <framework/context.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <vector>

typedef struct _WebKitWebView WebKitWebView;

namespace framework {

class App;
class InvokeRequest;

namespace detail {
struct AppCore;
struct WindowCore;
}  // namespace detail

// The local scheme that serves the context's asset table. A document loaded
// from it is the local context of the admission check.
inline constexpr std::string_view kLocalScheme = "app";
// The framework's own version, answered by plugin:app|toolkit_version.
inline constexpr std::string_view kToolkitVersion = "1.0.0";
// "app://localhost/" + path, the address of an embedded asset.
std::string local_url(std::string_view path);

struct LogicalSize {
    double width = 0;
    double height = 0;
};

struct PhysicalSize {
    std::int64_t width = 0;
    std::int64_t height = 0;
};

struct PhysicalPosition {
    std::int64_t x = 0;
    std::int64_t y = 0;
};

struct WindowSettings {
    std::string label;
    std::string url;  // an absolute remote address, or local_url(...)
    std::string title;
    std::optional<LogicalSize> inner_size;      // default 800 x 600
    std::optional<LogicalSize> min_inner_size;  // none by default
    bool maximized = false;
    bool focused = true;
    bool visible = true;
    bool resizable = true;
    bool decorations = true;
    // Run at document start in every frame of each document, in the page's
    // own world, after the page API scripts, in this order.
    std::vector<std::string> initialization_scripts;
};

struct WindowEvent {
    enum class Kind { Focused, Destroyed };
    Kind kind;
    bool focused = false;  // for Focused
};

// A handle to a window and its one webview (both carry the label). Cheap to
// copy; operations on a window that is gone fail with "window closed".
class Window {
public:
    const std::string& label() const;

    base::ErrorOr<void> show() const;
    base::ErrorOr<void> hide() const;
    base::ErrorOr<void> set_focus() const;
    base::ErrorOr<void> close() const;
    base::ErrorOr<void> maximize() const;
    base::ErrorOr<void> unmaximize() const;
    base::ErrorOr<void> minimize() const;
    base::ErrorOr<void> set_fullscreen(bool fullscreen) const;
    base::ErrorOr<void> set_decorations(bool decorations) const;
    base::ErrorOr<void> set_title(std::string title) const;
    base::ErrorOr<void> set_inner_size(LogicalSize size) const;
    base::ErrorOr<void> center() const;

    base::ErrorOr<std::string> title() const;
    base::ErrorOr<PhysicalSize> inner_size() const;
    base::ErrorOr<PhysicalSize> outer_size() const;
    base::ErrorOr<PhysicalPosition> inner_position() const;
    base::ErrorOr<PhysicalPosition> outer_position() const;
    base::ErrorOr<double> scale_factor() const;
    base::ErrorOr<bool> is_maximized() const;
    base::ErrorOr<bool> is_minimized() const;
    base::ErrorOr<bool> is_fullscreen() const;
    base::ErrorOr<bool> is_focused() const;
    base::ErrorOr<bool> is_decorated() const;
    base::ErrorOr<bool> is_visible() const;
    base::ErrorOr<bool> is_resizable() const;

    // The webview's current address (follows a pending load).
    base::ErrorOr<std::string> url() const;
    base::ErrorOr<void> navigate(std::string url) const;
    // Starts removing every kind of website data of the webview's data
    // manager and returns at once; `done` runs on the main thread with the
    // engine's outcome once it has finished. An error (the window is gone)
    // means the clear never started and `done` does not run.
    base::ErrorOr<void> clear_all_browsing_data(std::function<void(base::ErrorOr<void>)> done = {}) const;

    // Listener runs on the main thread.
    base::ErrorOr<void> on_window_event(std::function<void(const WindowEvent&)> listener) const;
    // Runs `closure` on the main thread with the platform webview.
    base::ErrorOr<void> with_webview(std::function<void(WebKitWebView*)> closure) const;

    bool operator==(const Window& other) const { return core_ == other.core_; }

private:
    friend struct detail::AppCore;
    explicit Window(std::shared_ptr<detail::WindowCore> core) : core_(std::move(core)) {}
    std::shared_ptr<detail::WindowCore> core_;
};

// A handle to the application. Cheap to copy, usable from any thread.
class App {
public:
    const Context& context() const;

    // Registers `value` as the managed state of type T unless one is already
    // there; returns whether it was registered.
    template <typename T>
    bool manage(std::shared_ptr<T> value) const {
        return manage_erased(typeid(T), std::static_pointer_cast<void>(std::move(value)));
    }
    template <typename T>
    std::shared_ptr<T> state() const {
        return std::static_pointer_cast<T>(state_erased(typeid(T)));
    }

    base::ErrorOr<Window> build_window(WindowSettings settings) const;
    std::optional<Window> get_window(std::string_view label) const;
    std::vector<Window> windows() const;

    // Delivers the payload to every page listener of `event` in every frame of
    // every webview, and to native listeners. Names: letters, digits, '-',
    // '/', ':', '_'. Pages get the payload's object keys in the order it holds
    // them (a plain nlohmann::json holds them sorted).
    base::ErrorOr<void> emit(std::string_view event, const nlohmann::ordered_json& payload) const;
    // Only to the frames of the webview labelled `target`, and native listeners.
    base::ErrorOr<void> emit_to(std::string_view target, std::string_view event,
                                const nlohmann::ordered_json& payload) const;
    // Native listener; runs on the emitting thread. Returns an id for unlisten.
    std::uint64_t listen(std::string event, std::function<void(const nlohmann::json&)> listener) const;
    void unlisten(std::uint64_t id) const;

    // Ends the event loop with `code` as the process's exit status. Fails
    // when the loop is no longer running.
    base::ErrorOr<void> request_exit(int code) const;

private:
    friend struct detail::AppCore;
    friend class Builder;
    explicit App(std::shared_ptr<detail::AppCore> core) : core_(std::move(core)) {}
    bool manage_erased(std::type_index type, std::shared_ptr<void> value) const;
    std::shared_ptr<void> state_erased(std::type_index type) const;
    std::shared_ptr<detail::AppCore> core_;
};

// Checks an event name: non-empty; letters, digits, '-', '/', ':', '_' only.
base::ErrorOr<void> check_event_name(std::string_view event);

class Builder {
public:
    // The application's one handler for page commands that no core command set
    // serves. It takes the request; returning false leaves it unanswered and
    // the framework answers "Command NAME not found".
    using InvokeHandler = std::function<bool(InvokeRequest&&)>;
    using Setup = std::function<base::ErrorOr<void>(App&)>;

    Builder& invoke_handler(InvokeHandler handler);
    // Runs once, on the main thread, when the event loop is first ready. A
    // failure ends the process with its text (base::fatal).
    Builder& setup(Setup setup);

    // Builds the application (GTK, the web context, the schemes, the core
    // command sets), runs the event loop on the calling thread, which must be
    // the process's main thread, and returns the loop's exit code once it has
    // ended: 0 when the last window closed, or the code of request_exit. The
    // caller ends the process with it. A build failure is returned as an error.
    base::ErrorOr<int> run(Context context);

private:
    InvokeHandler invoke_handler_;
    Setup setup_;
};

}  // namespace framework
