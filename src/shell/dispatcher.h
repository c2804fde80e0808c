// The application's one handler for the page commands that the framework's
// core command sets do not serve.
//
// Trust boundary: the command name and its payload come from page script and
// are untrusted. The framework has already admitted the call by window label
// and page origin; each body still checks what it needs (own page, host).
#pragma once

#include <framework/invoke.h>

#include <string_view>

namespace corvane::shell {

// Matches the request's command name byte for byte against the served names.
// Inline commands answer before this returns; task commands move the request
// into a detached task on the shared runtime and answer from there. Returns
// false, leaving the request unanswered, for a name that nothing serves: the
// framework then answers "Command NAME not found".
bool dispatch_command(framework::InvokeRequest&& request);

// Whether dispatch_command serves `name`: the same exact, byte-for-byte match.
bool serves_command(std::string_view name);

}  // namespace corvane::shell
