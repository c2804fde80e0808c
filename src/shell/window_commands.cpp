/*
 * Carries out two page commands: changing the calling window, and opening another one. Each task
 * coroutine first reads its arguments from the request, stopping at the first bad one, and then
 * hands plain values to window_ctl or open_window. Labels and sizes from the page are brought into
 * range on the way instead of being refused, while an unknown op or a foreign address is an error.
 * Success is answered with JSON null.
 */
#include "shell/window_commands.h"

#include "shell/script_prefix.h"
#include "shell/start_address.h"

#include <corvane/page_script.h>
#include <framework/url.h>

#include <algorithm>

namespace corvane::shell {
namespace {

// Compares against ASCII ranges, so the result does not depend on the locale, and every byte of a
// non-ASCII UTF-8 character is rejected.
bool is_label_character(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

framework::LogicalSize clamped(std::optional<double> width, std::optional<double> height, double min_width,
                               double min_height) {
    constexpr double kDefaultWidth = 1280, kDefaultHeight = 800;
    constexpr double kMaxWidth = 7680, kMaxHeight = 4320;
    // The default goes through the clamp too. With a minimum width of 320, a missing width gives
    // 1280, 100 gives 320 and 10000 gives 7680.
    return {std::clamp(width.value_or(kDefaultWidth), min_width, kMaxWidth),
            std::clamp(height.value_or(kDefaultHeight), min_height, kMaxHeight)};
}

// Failures of the steps that the op table marks as ignored are dropped.
void ignore(base::ErrorOr<void> result) {
    (void)result;
}

}  // namespace

std::string window_label_from(const std::optional<std::string>& label) {
    std::string kept;
    for (char c : label.value_or(std::string(kDefaultWindowLabel))) {
        // The limit counts kept characters, not those read, so dropped ones use up none of it.
        if (kept.size() == kWindowLabelLimit)
            break;
        // Unfit characters are left out, not replaced: "my win!" becomes "mywin". Different labels
        // can therefore end up the same, and then they name the same window.
        if (is_label_character(c))
            kept += c;
    }
    // Covers an empty label as well as one with no usable character, such as "!!".
    if (kept.empty())
        return std::string(kDefaultWindowLabel);
    return kept;
}

framework::LogicalSize window_ctl_size(std::optional<double> width, std::optional<double> height) {
    return clamped(width, height, 320, 240);
}

framework::LogicalSize open_window_size(std::optional<double> width, std::optional<double> height) {
    return clamped(width, height, 480, 360);
}

base::ErrorOr<nlohmann::json> window_ctl(const framework::Window& window, framework::Responder& responder,
                                         std::string_view op, std::optional<double> width,
                                         std::optional<double> height) {
    if (op == "size") {
        // Full screen and maximized states are left first, since a window in either does not
        // normally take a size of its own. Centering comes last because it depends on the new
        // size.
        ignore(window.set_fullscreen(false));
        ignore(window.unmaximize());
        TRY(window.set_inner_size(window_ctl_size(width, height)));
        ignore(window.center());
    } else if (op == "close") {
        // Closing waits until the answer has gone out, as the page that asked lives in this
        // window. The lambda holds its own copy of the window because it runs after this call has
        // returned.
        responder.after_answer([window] { ignore(window.close()); });
    } else if (op == "front") {
        // A hidden window has to be shown before it can take the focus. Only a failure to focus is
        // reported.
        ignore(window.show());
        TRY(window.set_focus());
    } else if (op == "framed") {
        TRY(window.set_decorations(true));
    } else if (op == "frameless") {
        TRY(window.set_decorations(false));
    } else if (op == "maximize") {
        TRY(window.maximize());
    } else if (op == "fullscreen") {
        TRY(window.set_fullscreen(true));
    } else {
        return base::Error::from_string("corvane_window_ctl: unknown op");
    }
    return nlohmann::json();
}

// The address is page input: the new window only ever shows https pages of
// the platform's own host, whatever port, path or query the page asks for.
base::ErrorOr<nlohmann::json> open_window(const framework::App& app, const OpenWindowRequest& request) {
    const std::string& panel_address = builtin_start_address();
    auto builtin = framework::parse_url(panel_address);
    if (builtin.is_error())
        return base::Error::from_string("corvane_open_window: no panel address");
    auto requested = framework::parse_url(request.url);
    if (requested.is_error())
        return base::Error::from_string("corvane_open_window: bad address");
    // The explicit test for a host matters because two absent hosts would compare equal. The port
    // is not compared, so the same host on another port is accepted.
    if (requested.value().scheme != "https" || !requested.value().host ||
        requested.value().host != builtin.value().host)
        return base::Error::from_string("corvane_open_window: foreign host refused");

    std::string label = window_label_from(request.label);
    // Labels identify windows, so a label in use brings that window forward. The requested
    // address, title and size are then not applied, though the address must still have passed the
    // checks above.
    if (auto existing = app.get_window(label)) {
        ignore(existing->show());
        ignore(existing->set_focus());
        return nlohmann::json();
    }

    framework::WindowSettings settings;
    settings.label = std::move(label);
    // The address is written out from the parsed form, so what the window loads is what was
    // checked, not the page's raw text.
    settings.url = requested.value().serialize();
    settings.title = request.title.value_or(std::string(kDefaultWindowTitle));
    settings.inner_size = open_window_size(request.width, request.height);
    settings.focused = true;
    // Prefix and page script are joined into one script, with the prefix first so that it has run
    // before the page script starts.
    settings.initialization_scripts.push_back(window_script_prefix(panel_address) + std::string(kPageScript));
    auto window = TRY(app.build_window(std::move(settings)));
    // The window exists by now, so a failure to focus it does not fail the command.
    ignore(window.set_focus());
    return nlohmann::json();
}

// All arguments are read before the op is chosen, so a bad `width` fails
// "close" too.
framework::runtime::Task<base::ErrorOr<nlohmann::json>> window_ctl_task(framework::InvokeRequest& request) {
    auto op = request.required_string("op");
    if (op.is_error())
        co_return op.release_error();
    auto width = request.optional_number("width");
    if (width.is_error())
        co_return width.release_error();
    auto height = request.optional_number("height");
    if (height.is_error())
        co_return height.release_error();
    co_return window_ctl(request.window(), request.responder(), op.value(), width.value(), height.value());
}

framework::runtime::Task<base::ErrorOr<nlohmann::json>> open_window_task(framework::InvokeRequest& request) {
    OpenWindowRequest arguments;
    auto url = request.required_string("url");
    if (url.is_error())
        co_return url.release_error();
    arguments.url = url.release_value();
    auto width = request.optional_number("width");
    if (width.is_error())
        co_return width.release_error();
    arguments.width = width.value();
    auto height = request.optional_number("height");
    if (height.is_error())
        co_return height.release_error();
    arguments.height = height.value();
    auto label = request.optional_string("label");
    if (label.is_error())
        co_return label.release_error();
    arguments.label = label.release_value();
    auto title = request.optional_string("title");
    if (title.is_error())
        co_return title.release_error();
    arguments.title = title.release_value();
    // By now each argument has been read, so no window is created for a request with a bad one.
    co_return open_window(request.app(), arguments);
}

}  // namespace corvane::shell
