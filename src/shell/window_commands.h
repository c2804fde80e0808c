// The window commands: corvane_window_ctl acts on the calling window,
// corvane_open_window opens (or brings to the front) a further window on the
// platform's host.
//
// Trust boundary: op, sizes, address, label and title come from page script.
// Sizes are clamped, labels filtered, and only https addresses on the
// built-in start address's host are opened.
#pragma once

#include <base/error_or.h>
#include <framework/app.h>
#include <framework/invoke.h>
#include <framework/runtime.h>

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace corvane::shell {

inline constexpr std::string_view kDefaultWindowLabel = "corvane-game";
inline constexpr std::string_view kDefaultWindowTitle = "کوروان";
inline constexpr std::size_t kWindowLabelLimit = 48;

// Keeps A-Z, a-z, 0-9, '_' and '-' of `label`, in order, up to 48 of them;
// "corvane-game" when nothing is kept or no label is given.
std::string window_label_from(const std::optional<std::string>& label);

// Defaults and clamps of the two commands, in logical pixels.
framework::LogicalSize window_ctl_size(std::optional<double> width, std::optional<double> height);
framework::LogicalSize open_window_size(std::optional<double> width, std::optional<double> height);

// The bodies, once the arguments are read. "close" answers first: the window
// goes once `responder`'s answer has been handed to the engine.
base::ErrorOr<nlohmann::json> window_ctl(const framework::Window& window, framework::Responder& responder,
                                         std::string_view op, std::optional<double> width,
                                         std::optional<double> height);

struct OpenWindowRequest {
    std::string url;
    std::optional<double> width;
    std::optional<double> height;
    std::optional<std::string> label;
    std::optional<std::string> title;
};
base::ErrorOr<nlohmann::json> open_window(const framework::App& app, const OpenWindowRequest& request);

// Task bodies for the dispatcher: read the arguments in order, then run. The
// task keeps a reference to `request`, which must outlive it.
framework::runtime::Task<base::ErrorOr<nlohmann::json>> window_ctl_task(framework::InvokeRequest& request);
framework::runtime::Task<base::ErrorOr<nlohmann::json>> open_window_task(framework::InvokeRequest& request);

}  // namespace corvane::shell
