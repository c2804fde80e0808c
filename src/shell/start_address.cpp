#include "shell/start_address.h"

#include <corvane/deployment.h>
#include <framework/url.h>

#include "shell/utf8.h"

namespace corvane::shell {
namespace {

constexpr std::string_view kPanelPathAndQuery = "/app/analytics?standalone=1&sv=1.0.2.15";

const std::optional<framework::Url>& parsed_builtin() {
    static const std::optional<framework::Url> parsed = []() -> std::optional<framework::Url> {
        auto url = framework::parse_url(builtin_start_address());
        if (url.is_error())
            return std::nullopt;
        return url.release_value();
    }();
    return parsed;
}

// https, and the same host text as the built-in address, byte for byte as the
// parser serialises hosts. Port, credentials, path, query and fragment do not
// matter.
bool is_https_on_platform_host(std::string_view address) {
    const auto& builtin = parsed_builtin();
    if (!builtin)
        return false;
    auto url = framework::parse_url(address);
    if (url.is_error())
        return false;
    return url.value().scheme == "https" && url.value().host == builtin->host;
}

}  // namespace

const std::string& builtin_start_address() {
    static const std::string address =
        std::string(deployment::kPlatformOrigin) + std::string(kPanelPathAndQuery);
    return address;
}

// The first argument is untrusted input from whoever started the process: it
// may only move the start page within the platform's own https host.
std::string choose_start_address(std::span<const std::string> arguments) {
    if (arguments.size() < 2)
        return builtin_start_address();
    const std::string& candidate = arguments[1];
    // Text that is not UTF-8 would read differently in the page than in the
    // address bar; it is ignored like any other unacceptable argument.
    if (!is_valid_utf8(candidate) || !is_https_on_platform_host(candidate))
        return builtin_start_address();
    return candidate;
}

// The address comes from the webview, i.e. from whatever page it shows: it
// decides nothing beyond this test.
bool is_own_page(std::string_view label, const std::optional<std::string>& current_address) {
    if (!current_address)
        return false;
    return is_https_on_platform_host(*current_address) && label == "main";
}

}  // namespace corvane::shell
