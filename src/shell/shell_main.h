// The program's own entry routine: everything that happens before the
// desktop application takes over, in a fixed order, and then the application
// itself. It ends the process and never returns.
#pragma once

#include <span>
#include <string>

namespace corvane::shell {

// The command-line sign-in options ("--corvane-signin-state",
// "--corvane-signout"): when one of them is present anywhere in `arguments`
// this does its work, prints its line and ends the process. Otherwise it
// returns and start-up goes on.
void handle_signin_options(std::span<const std::string> arguments);

// `argv` as the process received it; element 0 is the program's own path.
[[noreturn]] void shell_main(std::span<char* const> argv);

}  // namespace corvane::shell
