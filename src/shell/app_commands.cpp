#include "shell/app_commands.h"

#include "shell/process.h"
#include "shell/start_address.h"

#include <framework/url.h>

#include <array>
#include <cerrno>
#include <climits>
#include <optional>
#include <string>
#include <unistd.h>

namespace corvane::shell {
namespace {

base::ErrorOr<std::string> own_executable_path() {
    std::array<char, PATH_MAX + 1> buffer{};
    ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (length < 0)
        return base::Error::from_errno(errno);
    // A result that fills the buffer may have been cut short.
    if (std::size_t(length) >= buffer.size())
        return base::Error::from_errno(ENAMETOOLONG);
    return std::string(buffer.data(), std::size_t(length));
}

}  // namespace

bool is_own_page(const framework::Window& window, std::string_view caller_origin) {
    auto address = window.url();
    std::optional<std::string> current;
    if (!address.is_error())
        current = address.release_value();
    if (!is_own_page(window.label(), current))
        return false;
    // The caller's origin was computed by the engine; an opaque "null" does
    // not parse and so never passes.
    return is_own_page(window.label(), std::string(caller_origin));
}

bool is_own_page(const framework::InvokeRequest& request) {
    return is_own_page(request.window(), request.origin());
}

base::ErrorOr<nlohmann::json> gate_show(const framework::InvokeRequest& request) {
    if (!is_own_page(request))
        return base::Error::from_string("gate: not the application's own page");
    TRY(request.window().show());
    return nlohmann::json();
}

base::ErrorOr<nlohmann::json> app_ready(const framework::InvokeRequest& request) {
    if (!is_own_page(request))
        return base::Error::from_string("ready: not the application's own page");
    return nlohmann::json();
}

// `url` is page input: only an https address on the platform's own host may
// reach the new process, and only in the parser's serialisation, so the
// argument always begins "https://" and can never read as an option.
base::ErrorOr<nlohmann::json> open_app_window(std::string_view url) {
    auto builtin = framework::parse_url(builtin_start_address());
    if (builtin.is_error())
        return base::Error::from_string("corvane_open_app_window: no panel address");
    auto requested = framework::parse_url(url);
    if (requested.is_error())
        return base::Error::from_string("bad address");
    if (requested.value().scheme != "https" || !requested.value().host ||
        requested.value().host != builtin.value().host)
        return base::Error::from_string("foreign host refused");

    std::array<std::string, 2> argv{TRY(own_executable_path()), requested.value().serialize()};
    TRY(start_detached(argv, ChildOutput::Inherit));
    return nlohmann::json();
}

}  // namespace corvane::shell
