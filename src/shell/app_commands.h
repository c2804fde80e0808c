// The page commands of the application's own page and the command that starts
// a further process of the program: the gate (show the window), the ready
// report and the app window.
//
// Trust boundary: every argument comes from page script. The window handle
// and its address come from the framework and the engine.
#pragma once

#include <base/error_or.h>
#include <framework/app.h>
#include <framework/invoke.h>

#include <nlohmann/json.hpp>

#include <string_view>

namespace corvane::shell {

// The own-page test for a call: the webview of `window` (its label — the
// webview carries the window's label — and its current address) shows the
// application's own page, and the calling document is on that page's origin
// too. A child frame of another host inside the own page is not the own page,
// even where the access table admits its origin. An address that cannot be
// read counts as no own page.
bool is_own_page(const framework::Window& window, std::string_view caller_origin);
bool is_own_page(const framework::InvokeRequest& request);

// corvane_gate_open and corvane_gate_show: show the calling window when it is
// the own page.
base::ErrorOr<nlohmann::json> gate_show(const framework::InvokeRequest& request);

// corvane_app_ready: only the own-page test; nothing changes.
base::ErrorOr<nlohmann::json> app_ready(const framework::InvokeRequest& request);

// corvane_open_app_window: starts this program's own executable with one
// argument, `url` re-serialised, when it is https on the built-in start
// address's host. The child inherits the standard streams and is not waited
// for.
base::ErrorOr<nlohmann::json> open_app_window(std::string_view url);

}  // namespace corvane::shell
