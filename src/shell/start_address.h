// The start address: the platform's page for the analytics panel, which the
// first command-line argument may replace, and the own-page test built on it.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace corvane::shell {

// The platform origin followed by the panel's path and query.
const std::string& builtin_start_address();

// The start address for this process: element 1 of `arguments`, exactly as
// typed, when it is an https address whose host is the built-in address's
// host; otherwise the built-in start address. Element 0 (the program path)
// and elements after 1 are never looked at.
std::string choose_start_address(std::span<const std::string> arguments);

// The own-page test on what a webview reports: true only for the label
// "main" showing an https address on the built-in start address's host.
// `current_address` is empty when the address could not be read.
bool is_own_page(std::string_view label, const std::optional<std::string>& current_address);

}  // namespace corvane::shell
