// The command-line sign-in options: "--corvane-signin-state" reports whether
// the device holds a valid shared record, "--corvane-signout" signs the
// device out everywhere. Either one makes the process do only that.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace corvane::signin {

inline constexpr std::string_view kStateOption = "--corvane-signin-state";
inline constexpr std::string_view kSignoutOption = "--corvane-signout";

// Looks through every argument (element 0 included) for the two options,
// each only as a whole, case-sensitive argument. With neither, nothing
// happens and nothing is given. Otherwise the work is done, its one line
// printed (standard output; a failed sign-out on standard error), and the
// exit status given: 0, or 2 for a failed sign-out. The state query wins
// when both are present. The switch is not consulted. Nothing of GTK or
// WebKit is touched, and a stream that cannot be written (a closed pipe)
// changes neither the work nor the status.
std::optional<int> run_signin_options(std::span<const std::string> arguments);

}  // namespace corvane::signin
