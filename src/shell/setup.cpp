#include "shell/setup.h"

#include <corvane/page_script.h>
#include <framework/url.h>
#include <signin/handoff.h>
#include <signin/watch.h>

#include "shell/boot_language.h"
#include "shell/display_title.h"
#include "shell/offline/offline_install.h"
#include "shell/script_prefix.h"

#include <memory>

namespace corvane::shell {
namespace {

bool begins_with_lower_case_http(std::string_view address) {
    return address.starts_with("http");
}

// When the device is signed in, the one-time ticket address the main window
// opens on instead of the start address.
std::optional<std::string> run_startup_handoff(const std::string& start_address) {
    return signin::startup_handoff(start_address);
}

// The offline page replaces the webview's own error page in the main window;
// its retries go to `start_address`, never to the address the window opened
// on. The framework hands over the platform webview on the main thread.
base::ErrorOr<void> install_offline_page(const framework::Window& main_window, std::string title,
                                         std::string start_address) {
    return main_window.with_webview(
        [title = std::move(title), start_address = std::move(start_address)](WebKitWebView* webview) mutable {
            offline::install_offline_page(webview, std::move(title), std::move(start_address));
        });
}

// The two watches that notice a sign-out made by another standalone (the
// focus check and the watcher thread), when the shared sign-in is on.
void start_signout_watches(const framework::Window& main_window, const std::string& start_address) {
    signin::start_signout_watches(main_window, start_address);
}

}  // namespace

framework::WindowSettings main_window_settings(std::string window_address, std::string title,
                                               std::string_view start_address,
                                               std::string_view boot_language) {
    framework::WindowSettings settings;
    settings.label = std::string(kMainWindowLabel);
    settings.url = std::move(window_address);
    settings.title = std::move(title);
    settings.inner_size = framework::LogicalSize{1280, 800};
    settings.min_inner_size = framework::LogicalSize{480, 360};
    settings.maximized = true;
    settings.initialization_scripts = {main_window_script_prefix(start_address, boot_language) +
                                       std::string(kPageScript)};
    return settings;
}

std::string window_address_for(std::string_view page_address) {
    if (!begins_with_lower_case_http(page_address))
        return framework::local_url("index.html");
    auto parsed = framework::parse_url(page_address);
    if (parsed.is_error())
        base::fatal("invalid start address: " + parsed.error().text());
    return parsed.value().serialize();
}

base::ErrorOr<void> setup_app(framework::App& app, SetupState state) {
    // An UpdateSlot that is already registered stays; this one is dropped.
    app.manage(std::make_shared<UpdateSlot>());

    std::string page_address = run_startup_handoff(state.start_address).value_or(state.start_address);
    std::string window_address = window_address_for(page_address);

    const auto& config = app.context().config;
    std::string boot_language = read_boot_language(language_candidates(config.publisher, config.identifier),
                                                   config.product_name.value_or(std::string()));

    framework::Window main_window = TRY(app.build_window(main_window_settings(
        std::move(window_address), std::move(state.display_title), state.start_address, boot_language)));

    if (begins_with_lower_case_http(state.start_address)) {
        // Without the offline page the window still works; it only shows the
        // webview's own error page.
        (void)install_offline_page(main_window, display_title(), state.start_address);
    }

    start_signout_watches(main_window, state.start_address);
    return {};
}

}  // namespace corvane::shell
